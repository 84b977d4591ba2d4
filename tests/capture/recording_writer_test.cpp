// The recording writer fed with synthetic frames stamped on a made-up source
// clock, so hours of source time and bursts replay without waiting; the
// files are read back with libavformat.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>

#include "tests/support/failing_disk.h"
#include "tests/support/guarded_fifo.h"
#include "capture/file_sink.h"
#include "capture/recording_timeline.h"
#include "capture/recording_writer.h"
#include "capture/scaler_cache.h"
#include "media/frame_convert.h"
#include "capture/live_decoder.h"

namespace {

using namespace video::engine::capture;
using video::VideoError;

// Even sizes that divide cleanly: with halved chroma the planes are exactly 32 x 24, and the edge
// between black and white falls at x = 32.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

const char* Name(VideoCodec codec) { return CodecName(codec); }

// A picture whose left half is black and right half white, in the levels a
// source of that format really sends (a YUV camera: 16 and 235; JPEG and
// RGB: 0 and 255).
video::media::AvFramePtr Fields(AVPixelFormat format) {
  video::media::AvFramePtr frame = video::media::MakeAvFrame();
  frame->format = format;
  frame->width = kWidth;
  frame->height = kHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  // av_write_image_line2 ors its samples into what is there.
  for (AVBufferRef* buffer : frame->buf)
    if (buffer) std::memset(buffer->data, 0, buffer->size);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const bool rgb = d->flags & AV_PIX_FMT_FLAG_RGB;
  const bool full = rgb || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P;
  const std::uint16_t black = full ? 0 : 16, white = full ? 255 : 235;
  for (int c = 0; c < d->nb_components; ++c) {
    const bool chroma = !rgb && c > 0;
    const int w = chroma ? AV_CEIL_RSHIFT(kWidth, d->log2_chroma_w) : kWidth;
    const int h = chroma ? AV_CEIL_RSHIFT(kHeight, d->log2_chroma_h) : kHeight;
    std::vector<std::uint16_t> line(w);
    for (int x = 0; x < w; ++x) line[x] = chroma ? 128 : (x < w / 2 ? black : white);
    for (int y = 0; y < h; ++y)
      av_write_image_line2(line.data(), frame->data, frame->linesize, d, 0, y, c, w, 2);
  }
  return frame;
}

// frames stays 0 when the file cannot be opened or has no video, and the levels stay -1 until a
// picture is decoded, so a failed read cannot pass as black.
struct Decoded {
  int frames = 0;
  std::vector<std::int64_t> pts;  // of each picture, in the stream's time base
  double blackLevel = -1, whiteLevel = -1;  // of the first picture, 0 .. 1 as flagged
  double videoSeconds = 0, audioSeconds = 0;
};

// The level of the first picture's luma at x, on the scale the decoder says
// the file holds: 0 is black and 1 white.
double LevelAt(const AVFrame& f, int x) {
  const auto format = static_cast<AVPixelFormat>(f.format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  // RGB has no luma plane to read, so the picture is converted to RGB24 and one green sample is
  // taken, which on a grey picture equals the other two. For x = 8 in a 64 x 48 picture its index
  // is (24 * 64 + 8) * 3 + 1 = 4633.
  if (d->flags & AV_PIX_FMT_FLAG_RGB) {
    SwsContext* sws = sws_getContext(f.width, f.height, format, f.width, f.height,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> rgb(f.width * f.height * 3);
    std::uint8_t* planes[1] = {rgb.data()};
    int strides[1] = {f.width * 3};
    sws_scale(sws, f.data, f.linesize, 0, f.height, planes, strides);
    sws_freeContext(sws);
    return rgb[(f.height / 2 * f.width + x) * 3 + 1] / 255.0;
  }
  std::uint16_t y = 0;
  av_read_image_line2(&y, const_cast<const std::uint8_t**>(f.data), f.linesize, d, x, f.height / 2, 0, 1, 0, 2);
  const bool full = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                    format == AV_PIX_FMT_YUVJ444P || f.color_range == AVCOL_RANGE_JPEG;
  // Holds for 8-bit samples. Limited range maps 16 to 0 and 235 to (235 - 16) / 219 = 1; full
  // range maps 255 to 1.
  return full ? y / 255.0 : (y - 16) / 219.0;
}

Decoded Decode(const QString& path) {
  Decoded out;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) return out;
  video::media::AvInputPtr input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return out;
  const int v = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int a = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (v < 0) return out;
  video::media::AvCodecContextPtr decoder = OpenDecoder(raw->streams[v]);
  video::media::AvPacketPtr packet = video::media::MakeAvPacket();
  video::media::AvFramePtr frame = video::media::MakeAvFrame();
  std::int64_t audioBytes = 0;
  const auto receive = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      if (out.frames++ == 0) {
        out.blackLevel = LevelAt(*frame, kWidth / 8);
        out.whiteLevel = LevelAt(*frame, kWidth * 7 / 8);
      }
      out.pts.push_back(frame->best_effort_timestamp);
    }
  };
  while (av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == v) {
      avcodec_send_packet(decoder.get(), packet.get());
      receive();
    } else if (packet->stream_index == a) {
      audioBytes += packet->size;
    }
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(decoder.get(), nullptr);
  receive();
  out.videoSeconds = out.frames * av_q2d(av_inv_q(raw->streams[v]->avg_frame_rate));
  if (a >= 0) {
    const AVCodecParameters* p = raw->streams[a]->codecpar;
    out.audioSeconds = static_cast<double>(audioBytes) / (2 * p->ch_layout.nb_channels) / p->sample_rate;
  }
  return out;
}

// A plan without sound and without a sink of its own; tests that need either set it afterwards.
RecordingPlan Plan(const QString& path, VideoCodec codec, AVPixelFormat source) {
  RecordingPlan plan;
  plan.fileName = path;
  plan.width = kWidth;
  plan.height = kHeight;
  plan.framesPerSecond = 25;
  plan.sourcePixelFormat = av_get_pix_fmt_name(source);
  plan.compression.codec = codec;
  // The quality number has a different scale for H264 than for the other codecs, so one value
  // cannot serve both.
  plan.compression.quality = codec == VideoCodec::H264 ? 18 : 3;
  return plan;
}

// Gives null after recording the failure, so callers must still assert the result before using it.
std::unique_ptr<RecordingWriter> Create(const RecordingPlan& plan) {
  VideoError error = VideoError::None;
  QString detail;
  auto writer = RecordingWriter::Create(plan, &error, &detail);
  EXPECT_TRUE(writer) << detail.toStdString();
  return writer;
}

TEST(RecordingLevels, BlackAndWhiteComeBackAsBlackAndWhiteForEverySourceAndCodec) {
  QTemporaryDir dir;
  for (AVPixelFormat source : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB24,
                               AV_PIX_FMT_YUVJ420P}) {
    for (VideoCodec codec : AvailableCodecs()) {
      // Kept as they are, in a file that cannot say their range: the ramp
      // test below checks them.
      const bool lossless = codec == VideoCodec::Ffv1 || codec == VideoCodec::UtVideo;
      if (lossless && source == AV_PIX_FMT_YUVJ420P) continue;
      const std::string name = std::string(av_get_pix_fmt_name(source)) + " through " + Name(codec);
      SCOPED_TRACE(name);
      const QString path = dir.filePath(QString::fromStdString(name) + ".avi");
      auto writer = Create(Plan(path, codec, source));
      ASSERT_TRUE(writer);
      for (int i = 0; i < 3; ++i) writer->Push(FrameKind::Video, Fields(source), i * 40'000, WhenFull::Wait);
      ASSERT_EQ(writer->Finish(), VideoError::None);
      const Decoded d = Decode(path);
      ASSERT_EQ(d.frames, 3);
      EXPECT_NEAR(d.blackLevel, 0.0, 0.03);
      EXPECT_NEAR(d.whiteLevel, 1.0, 0.03);
    }
  }
}

// A grey ramp of every level, 0 .. 255 across 256 columns, in `format`:
// grey, RGB (R = G = B) or YUV with neutral chroma.
video::media::AvFramePtr Ramp(AVPixelFormat format) {
  constexpr int kRampWidth = 256, kRampHeight = 16;
  video::media::AvFramePtr frame = video::media::MakeAvFrame();
  frame->format = format;
  frame->width = kRampWidth;
  frame->height = kRampHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  for (AVBufferRef* buffer : frame->buf)
    if (buffer) std::memset(buffer->data, 0, buffer->size);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  const bool rgb = d->flags & AV_PIX_FMT_FLAG_RGB;
  for (int c = 0; c < d->nb_components; ++c) {
    const bool chroma = !rgb && c > 0;
    const int w = chroma ? AV_CEIL_RSHIFT(kRampWidth, d->log2_chroma_w) : kRampWidth;
    const int h = chroma ? AV_CEIL_RSHIFT(kRampHeight, d->log2_chroma_h) : kRampHeight;
    std::vector<std::uint16_t> line(w);
    for (int x = 0; x < w; ++x) line[x] = chroma ? 128 : x;
    for (int y = 0; y < h; ++y) av_write_image_line2(line.data(), frame->data, frame->linesize, d, 0, y, c, w, 2);
  }
  return frame;
}

// The first picture of the file as the source's format: its samples as
// they are when the file holds that layout, else converted in the range
// the file is read with (grey and RGB are full range, YUV limited).
video::media::AvFramePtr FirstPictureAs(const QString& path, AVPixelFormat source) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr) < 0) return {};
  video::media::AvInputPtr input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return {};
  video::media::AvCodecContextPtr decoder = OpenDecoder(raw->streams[0]);
  video::media::AvPacketPtr packet = video::media::MakeAvPacket();
  video::media::AvFramePtr frame = video::media::MakeAvFrame();
  while (av_read_frame(raw, packet.get()) >= 0) {
    const bool sent = avcodec_send_packet(decoder.get(), packet.get()) >= 0;
    av_packet_unref(packet.get());
    if (sent && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) break;
  }
  if (frame->width == 0) return {};
  const auto held = static_cast<AVPixelFormat>(frame->format);
  if (video::media::PlainFormat(held) == video::media::PlainFormat(source)) return frame;
  video::media::AvFramePtr out = video::media::MakeAvFrame();
  out->format = source;
  out->width = frame->width;
  out->height = frame->height;
  if (av_frame_get_buffer(out.get(), 0) < 0) return {};
  SwsContext* sws = sws_getContext(frame->width, frame->height, held, out->width, out->height, source,
                                   SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
  const int* matrix = sws_getCoefficients(SWS_CS_ITU601);
  const bool fullIn = frame->color_range == AVCOL_RANGE_JPEG ||
                      (av_pix_fmt_desc_get(held)->flags & AV_PIX_FMT_FLAG_RGB) ||
                      av_pix_fmt_desc_get(held)->nb_components <= 2;
  sws_setColorspaceDetails(sws, matrix, fullIn, matrix, 1, 0, 1 << 16, 1 << 16);
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, out->data, out->linesize);
  sws_freeContext(sws);
  return out;
}

// Lossless is lossless: a full-range source keeps every level, in a file
// that reads back as full range where the codec can say so in an AVI.
TEST(RecordingLevels, TheLosslessCodecsKeepAFullRangeRampBitForBit) {
  QTemporaryDir dir;
  for (VideoCodec codec : {VideoCodec::Ffv1, VideoCodec::UtVideo}) {
    for (AVPixelFormat source : {AV_PIX_FMT_GRAY8, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUVJ420P}) {
      const std::string name = std::string(av_get_pix_fmt_name(source)) + " through " + Name(codec);
      SCOPED_TRACE(name);
      const QString path = dir.filePath(QString::fromStdString(name) + ".avi");
      video::media::AvFramePtr ramp = Ramp(source);
      ASSERT_TRUE(ramp);
      RecordingPlan plan = Plan(path, codec, source);
      plan.width = ramp->width;
      plan.height = ramp->height;
      auto writer = Create(plan);
      ASSERT_TRUE(writer);
      writer->Push(FrameKind::Video, std::move(ramp), 0, WhenFull::Wait);
      ASSERT_EQ(writer->Finish(), VideoError::None);
      const video::media::AvFramePtr back = FirstPictureAs(path, source);
      ASSERT_TRUE(back);
      const video::media::AvFramePtr wanted = Ramp(source);
      const int bytesPerPixel = source == AV_PIX_FMT_RGB24 ? 3 : 1;
      int changed = 0, first = -1;
      for (int x = 0; x < wanted->width * bytesPerPixel; ++x)
        if (back->data[0][x] != wanted->data[0][x] && changed++ == 0) first = x;
      EXPECT_EQ(changed, 0) << "first changed: " << first / bytesPerPixel << " came back as "
                            << (first < 0 ? 0 : int{back->data[0][first]});
    }
  }
}

TEST(RecordingTimestamps, ABurstAfterAStallKeepsEveryFrameOnItsOwnPts) {
  QTemporaryDir dir;
  const QString path = dir.filePath("burst.avi");
  auto writer = Create(Plan(path, VideoCodec::Mjpeg, AV_PIX_FMT_YUV420P));
  ASSERT_TRUE(writer);
  // 100 pictures 40 ms apart with up to 9 ms of jitter, all handed over at
  // once as after a stall: none may be lost or moved.
  std::mt19937 random(7);
  // Two jitters differ by at most 18 ms, less than half the 40 ms period, so each picture stays
  // nearest to its own slot counted from the first one.
  std::uniform_int_distribution<int> jitterUs(-9000, 9000);
  for (int i = 0; i < 100; ++i)
    writer->Push(FrameKind::Video, Fields(AV_PIX_FMT_YUV420P), 5'000'000 + i * 40'000 + jitterUs(random),
                 WhenFull::Wait);
  ASSERT_EQ(writer->Finish(), VideoError::None);
  const Decoded d = Decode(path);
  ASSERT_EQ(d.frames, 100);
  // The source clock starts at five seconds, yet the first picture must be number 0: positions
  // count from the first picture.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(d.pts[i], i) << "picture " << i;
  EXPECT_EQ(writer->Stats().framesDropped, 0);
}

TEST(RecordingTimestamps, GapsStayGapsAPictureTooEarlyIsDroppedAndClockJumpsAreBridged) {
  RecordingTimeline line(25, 48000);
  struct Step {
    std::int64_t sourceUs;
    std::optional<std::int64_t> pts;
  };
  // A period is 40,000 us, so 1,160,000 lies 160,000 after the start and gets 4. At 1,170,000 the
  // next free number, 5, is due at 200,000: 30,000 early, accepted. At 1,175,000 number 6 is due
  // at 240,000: 65,000 early, dropped. After a jump the count goes on with the next number, and a
  // later step of 80,000 again leaves a gap, from 9 to 11.
  for (const Step& s : {Step{1'000'000, 0}, Step{1'040'000, 1},
                        Step{1'160'000, 4},    // two pictures lost: a gap
                        Step{1'170'000, 5},    // early but within a frame: next pts
                        Step{1'175'000, {}},   // more than a frame early: dropped
                        Step{1'240'000, 6},
                        Step{-3'600'000'000, 7},  // the clock set back an hour: goes on
                        Step{-3'599'960'000, 8},
                        Step{7'200'000'000, 9},   // and two hours on
                        Step{7'200'080'000, 11}}) {
    SCOPED_TRACE(s.sourceUs);
    EXPECT_EQ(line.VideoPts(s.sourceUs), s.pts);
  }
  // Sound stamped before the jump but read after it is not answered with
  // hours of silence.
  const auto place = line.PlaceAudio(1'300'000, 480);
  EXPECT_EQ(place.silenceSamples, 0);
  EXPECT_EQ(place.skipSamples, 0);
}

// Eight hours of a camera 30 ppm slow with jitter, and a sound card whose
// crystal runs 0.1 % fast (28.8 s too much sound in eight hours if trusted):
// every block of sound lands within one frame of the moment it was taken.
TEST(RecordingTimestamps, EightHoursOfAudioStayWithinAFrameOfThePictures) {
  constexpr int kRate = 25, kSampleRate = 48000, kBlock = 1024;
  // The LL makes the product 64-bit; 28,800,000,000 would overflow an int.
  constexpr std::int64_t kHoursUs = 8LL * 3600 * 1'000'000;
  RecordingTimeline line(kRate, kSampleRate);
  std::mt19937 random(3);
  std::uniform_int_distribution<int> jitterUs(-3000, 3000);
  std::int64_t frame = 0, samplesSent = 0, worstUs = 0;
  // Both lambdas give the true time of the next picture or block on one common clock. Jitter is
  // added only to the stamps handed to the timeline, so errors are measured against the truth.
  const auto videoUs = [&] { return static_cast<std::int64_t>(frame * 40'000 * 1.00003); };
  const auto audioUs = [&] { return static_cast<std::int64_t>(samplesSent * 1e6 / (kSampleRate * 1.001)); };
  while (videoUs() < kHoursUs) {
    // Whichever comes first in time is sent next, so pictures and sound arrive interleaved as from
    // live devices.
    if (audioUs() < videoUs()) {
      const auto place = line.PlaceAudio(audioUs() + jitterUs(random), kBlock);
      // A block that is skipped whole never reaches the file, so it has no position to measure.
      if (place.skipSamples < kBlock) {
        // The place in the file of the block's first sample: silence put in front moves it later,
        // samples cut from its start move it earlier. With pts 48,000 and 48 samples skipped it is
        // 47,952 samples, or 999,000 us.
        const std::int64_t onFileUs =
            (place.pts + place.silenceSamples - place.skipSamples) * 1'000'000 / kSampleRate;
        worstUs = std::max(worstUs, std::abs(onFileUs - audioUs()));
      }
      samplesSent += kBlock;
    } else {
      // An empty result would mean a dropped picture; jitter of 3 ms must never cause one.
      ASSERT_TRUE(line.VideoPts(videoUs() + jitterUs(random))) << "frame " << frame;
      ++frame;
    }
  }
  EXPECT_LT(worstUs, 40'000);
  EXPECT_LT(std::abs(line.AudioEndUs() - line.VideoEndUs()), 40'000);
}

video::media::AvFramePtr Tone(int samples, int sampleRate) {
  video::media::AvFramePtr frame = video::media::MakeAvFrame();
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = sampleRate;
  frame->nb_samples = samples;
  av_channel_layout_default(&frame->ch_layout, 1);
  if (av_frame_get_buffer(frame.get(), 0) < 0) return {};
  auto* s = reinterpret_cast<std::int16_t*>(frame->data[0]);
  for (int i = 0; i < samples; ++i) s[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.1));
  return frame;
}

TEST(RecordingTimestamps, AFileOfTwoMinutesWithAFastSoundCardEndsWithinAFrame) {
  QTemporaryDir dir;
  const QString path = dir.filePath("sound.avi");
  RecordingPlan plan = Plan(path, VideoCodec::Mjpeg, AV_PIX_FMT_YUV420P);
  plan.withAudio = true;
  plan.sampleRate = 8000;
  plan.channels = 1;
  auto writer = Create(plan);
  ASSERT_TRUE(writer);
  // 0.2 % too many samples: 240 ms too much sound after two minutes.
  std::int64_t frame = 0, samplesSent = 0;
  while (frame < 25 * 120) {
    const std::int64_t videoUs = frame * 40'000;
    // The card really delivers 8016 samples a second, so the stamps of 160-sample blocks are about
    // 19.96 ms apart and not 20.
    const std::int64_t audioUs = static_cast<std::int64_t>(samplesSent * 1e6 / (8000 * 1.002));
    if (audioUs < videoUs) {
      writer->Push(FrameKind::Audio, Tone(160, 8000), audioUs, WhenFull::Wait);
      samplesSent += 160;
    } else {
      writer->Push(FrameKind::Video, Fields(AV_PIX_FMT_YUV420P), videoUs, WhenFull::Wait);
      ++frame;
    }
  }
  ASSERT_EQ(writer->Finish(), VideoError::None);
  const Decoded d = Decode(path);
  EXPECT_EQ(d.frames, 25 * 120);
  // The allowance is one picture; uncorrected, the surplus would be six times that.
  EXPECT_NEAR(d.audioSeconds, d.videoSeconds, 0.04);
}

// The file is created on disk right here, before any writer exists; the wrapper then makes writing
// fail at the limit.
std::shared_ptr<RecordingSink> FullDisk(const QString& path, std::int64_t limit) {
  int averror = 0;
  auto file = FileSink::Create(path, &averror);
  EXPECT_TRUE(file);
  return std::make_shared<test::FailingDisk>(std::move(file), limit);
}

void EndsAtOnceWithAFileThatHoldsEveryWholeFrame(VideoCodec codec) {
  QTemporaryDir dir;
  const QString path = dir.filePath("full.avi");
  RecordingPlan plan = Plan(path, codec, AV_PIX_FMT_YUV420P);
  plan.sink = FullDisk(path, 300'000);
  std::atomic<int> failures{0};
  std::atomic<VideoError> reported{VideoError::None};
  plan.onFailure = [&](VideoError e) {
    reported = e;
    ++failures;
  };
  auto writer = Create(plan);
  ASSERT_TRUE(writer);
  std::mt19937 random(1);
  int pushed = 0;
  while (writer->Error() == VideoError::None && pushed < 10'000) {
    video::media::AvFramePtr noise = Fields(AV_PIX_FMT_YUV420P);  // noise does not compress
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) noise->data[0][y * noise->linesize[0] + x] = random() & 0xff;
    writer->Push(FrameKind::Video, std::move(noise), pushed++ * 40'000, WhenFull::Wait);
  }
  EXPECT_EQ(writer->Finish(), VideoError::DiskFull);
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(reported.load(), VideoError::DiskFull);
  EXPECT_LE(QFileInfo(path).size(), 300'000);

  // The header states exactly the frames that are whole in the file.
  AVFormatContext* raw = nullptr;
  ASSERT_GE(avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr), 0);
  video::media::AvInputPtr input(raw);
  ASSERT_GE(avformat_find_stream_info(raw, nullptr), 0);
  const std::int64_t stated = raw->streams[0]->nb_frames;
  input.reset();
  const Decoded d = Decode(path);
  EXPECT_GT(d.frames, 5);
  EXPECT_EQ(stated, d.frames);
  // The counts the recorders log are the file's: what the muxer had in its
  // buffer when the disk filled up is lost, and counted so.
  EXPECT_EQ(writer->VideoFramesWritten(), d.frames);
  EXPECT_EQ(writer->Stats().framesDropped, pushed - d.frames);
}

TEST(RecordingDiskFull, EndsAtOnceWithAFileThatHoldsEveryWholeFrame) {
  // UtVideo's encoder works on several pictures at once: some it took are
  // still in it when the disk fills up.
  for (VideoCodec codec : {VideoCodec::Ffv1, VideoCodec::UtVideo}) {
    SCOPED_TRACE(Name(codec));
    EndsAtOnceWithAFileThatHoldsEveryWholeFrame(codec);
  }
}

// Both recorders name their files through here: a FIFO (whose opening would
// wait for a reader) or a device is refused at once and left as it is.
TEST(RecordingFile, OnlyARegularFileIsOpened) {
  QTemporaryDir dir;
  const test::GuardedFifo fifo(dir.filePath("pipe.avi").toStdString());
  ASSERT_TRUE(fifo.Made());
  for (const QString& name : {QString::fromStdString(fifo.Path()), QString("/dev/null")}) {
    SCOPED_TRACE(name.toStdString());
    VideoError error = VideoError::None;
    QString detail;
    EXPECT_FALSE(RecordingWriter::Create(Plan(name, VideoCodec::Mjpeg, AV_PIX_FMT_YUV420P), &error, &detail));
    EXPECT_EQ(error, VideoError::CannotWrite);
    EXPECT_TRUE(detail.contains("not a regular file")) << detail.toStdString();
    EXPECT_TRUE(QFileInfo::exists(name));
  }
  EXPECT_FALSE(fifo.ReaderWasNeeded());
}

TEST(RecordingDiskFull, AStartThatCannotWriteTheHeaderLeavesNoFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("nothing.avi");
  RecordingPlan plan = Plan(path, VideoCodec::Mjpeg, AV_PIX_FMT_YUV420P);
  // 100 bytes cannot hold an AVI header, so Create itself has to fail and not a later Push.
  plan.sink = FullDisk(path, 100);
  VideoError error = VideoError::None;
  QString detail;
  EXPECT_FALSE(RecordingWriter::Create(plan, &error, &detail));
  EXPECT_EQ(error, VideoError::DiskFull);
  // FullDisk had already created the file, so its absence shows that the failed start removed it.
  EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
