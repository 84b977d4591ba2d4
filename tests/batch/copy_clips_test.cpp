// Stream-copied clips, decoded and matched back to the source by the frame
// index painted into every picture: across containers and codecs, with
// timestamps that restart and with streams that appear part way.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>

#include "media/av_owned.h"
#include "batch/job/file_job.h"
#include "tests/batch/broken_files.h"
#include "tests/batch/burst_video.h"

namespace batch {
namespace {

using test_support::Burst;
using test_support::BurstVideo;
using test_support::RunFfmpeg;
using test_support::StripIndices;

FileResult Splice(const std::string& input, const std::string& folder, double afterSeconds = 0.0) {
  JobSettings job;
  job.splice.dropMode = DropMode::Threshold;
  job.splice.dropValue = 2;
  job.output = ClipOutput::Copy;
  job.afterSeconds = afterSeconds;
  FileProgress progress;
  const std::atomic<bool> cancel{false};
  return RunFileJob(input, folder, job, progress, cancel);
}

// Whether each picture of the file, in presentation order, is a key frame
// as its decoder says.
std::vector<bool> KeyFrames(const std::string& path) {
  std::vector<bool> keys;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return keys;
  video::media::AvInputPtr input(raw);
  const AVCodec* codec = nullptr;
  if (avformat_find_stream_info(raw, nullptr) < 0) return keys;
  const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (video < 0) return keys;
  video::media::AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (avcodec_parameters_to_context(decoder.get(), raw->streams[video]->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0)
    return keys;
  video::media::AvPacketPtr packet(av_packet_alloc());
  video::media::AvFramePtr frame(av_frame_alloc());
  auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      keys.push_back(frame->key_frame != 0);
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == video && avcodec_send_packet(decoder.get(), packet.get()) >= 0) drain();
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  return keys;
}

int LastKeyAtOrBefore(const std::vector<bool>& keys, std::int64_t frame) {
  for (std::int64_t k = std::min<std::int64_t>(frame, static_cast<std::int64_t>(keys.size()) - 1); k >= 0; --k)
    if (keys[static_cast<std::size_t>(k)]) return static_cast<int>(k);
  return -1;
}

// The clip begins with the source frames from the report's first frame
// through the event's last one, each once and in order.
void ExpectClipHoldsEvent(const std::string& folder, const ReportEvent& event) {
  SCOPED_TRACE(event.clipName + " " + event.clipError);
  ASSERT_FALSE(event.clipName.empty());
  const std::vector<int> frames = StripIndices(folder + "/" + event.clipName);
  const std::int64_t wanted = event.record.endFrame - event.record.firstFrame;
  ASSERT_GE(static_cast<std::int64_t>(frames.size()), wanted);
  for (std::int64_t i = 0; i < wanted; ++i)
    ASSERT_EQ(frames[static_cast<std::size_t>(i)], event.record.firstFrame + i) << "picture " << i << " of the clip";
}

const std::vector<std::string> kH264{"-c:v", "libx264", "-g", "12", "-bf", "3", "-sc_threshold", "0", "-crf", "18"};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The files' bytes one after the other, as recorder segments are joined.
bool Concatenate(const std::vector<std::string>& parts, const std::string& target, std::string* error) {
  QFile out(QString::fromStdString(target));
  if (!out.open(QIODevice::WriteOnly)) return *error = "cannot write " + target, false;
  for (const std::string& part : parts) {
    QFile in(QString::fromStdString(part));
    if (!in.open(QIODevice::ReadOnly) || out.write(in.readAll()) < 0) return *error = "cannot join " + part, false;
  }
  return true;
}

// Key frames every 12 pictures where the encoder keeps to it; the splices
// start at 24 (a key frame), 49 (just after one) and 78 (mid-group).
const std::vector<Burst> kBursts{{23, 29}, {48, 54}, {77, 83}};
constexpr int kFrames = 110;

TEST(CopyClips, StartAtTheKeyFrameAtOrBeforeTheEventInEveryContainer) {
  QTemporaryDir dir;
  BurstVideo master{dir.filePath("master.avi").toStdString(), kFrames, kBursts};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(master, &error)) << error;

  const std::vector<std::string>& h264 = kH264;
  const std::vector<std::string> mpeg2{"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-q:v", "2",
                                       "-sc_threshold", "1000000000"};
  const std::vector<std::string> hevc{"-c:v", "libx265", "-x265-params",
                                      "log-level=error:keyint=12:min-keyint=12:scenecut=0:bframes=3", "-crf", "18"};
  struct Case {
    const char* name;
    std::vector<std::string> encoding;
  };
  const Case cases[] = {
      {"h264.mp4", h264},
      {"h264.mkv", h264},
      {"h264.ts", h264},
      {"h264.h264", h264},  // raw: no container timestamps at all
      {"mpeg2.ts", mpeg2},
      {"mpeg2.mpg", mpeg2},  // MPEG program stream
      {"mpeg4.avi", {"-c:v", "mpeg4", "-g", "12", "-q:v", "2"}},
      {"h264.avi", h264},  // B-frames where AVI has no pts
      {"hevc.mkv", hevc},
      {"mjpeg.mkv", {"-c:v", "copy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir.filePath(c.name).toStdString();
    std::vector<std::string> arguments{"-i", master.path};
    arguments.insert(arguments.end(), c.encoding.begin(), c.encoding.end());
    arguments.push_back(source);
    ASSERT_TRUE(RunFfmpeg(arguments, &error)) << error;
    const std::vector<bool> keys = KeyFrames(source);
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(kFrames));

    const std::string folder = dir.filePath(QString("clips_") + c.name).toStdString();
    const FileResult result = Splice(source, folder);
    EXPECT_NE(result.status, Outcome::Failed) << result.message;
    ASSERT_EQ(result.events.size(), kBursts.size());
    for (const ReportEvent& event : result.events) {
      EXPECT_EQ(event.record.firstFrame, LastKeyAtOrBefore(keys, event.record.startFrame))
          << "splice at " << event.record.startFrame;
      ExpectClipHoldsEvent(folder, event);
    }
  }
}

TEST(CopyClips, TimestampsThatRestartGiveClipsOfTheRightMomentsAndTimesInFrameOrder) {
  QTemporaryDir dir;
  auto path = [&](const std::string& name) { return dir.filePath(QString::fromStdString(name)).toStdString(); };
  // Two recordings of 110 frames each, joined: the second one's timestamps
  // start again where the first one's did.
  BurstVideo master{path("master.avi"), 220, {{23, 29}, {101, 107}, {133, 139}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(master, &error)) << error;
  const std::vector<std::string> mpeg2{"-c:v", "mpeg2video", "-g", "12", "-bf", "2", "-q:v", "2",
                                       "-sc_threshold", "1000000000"};
  struct Case {
    const char* extension;
    std::vector<std::string> encoding;
  };
  const Case cases[] = {
      {"ts", kH264},
      {"mpg", mpeg2},  // MPEG program stream
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string one = path(std::string("one.") + c.extension);
    const std::string two = path(std::string("two.") + c.extension);
    const std::string joined = path(std::string("joined.") + c.extension);
    ASSERT_TRUE(RunFfmpeg(Joined({"-i", master.path, "-frames:v", "110"}, Joined(c.encoding, {one})), &error)) << error;
    ASSERT_TRUE(RunFfmpeg(Joined({"-ss", "4.4", "-i", master.path}, Joined(c.encoding, {two})), &error)) << error;
    ASSERT_TRUE(Concatenate({one, two}, joined, &error)) << error;
    const std::vector<bool> keys = KeyFrames(joined);
    ASSERT_EQ(keys.size(), 220u);

    // A second of post-roll: the middle clip would run on into the second
    // recording, and ends where it begins.
    const std::string folder = path(std::string("clips_") + c.extension);
    const FileResult result = Splice(joined, folder, 1.0);
    EXPECT_NE(result.status, Outcome::Failed) << result.message;
    ASSERT_EQ(result.events.size(), 3u);
    EXPECT_EQ(result.events[1].record.clipEnd, 110);
    const std::vector<int> middle = StripIndices(folder + "/" + result.events[1].clipName);
    ASSERT_FALSE(middle.empty());
    EXPECT_EQ(middle.back(), 109);
    EXPECT_EQ(result.events[2].record.startFrame, 134);
    double previousEnd = 0.0;
    for (const ReportEvent& event : result.events) {
      const ClipRecord& r = event.record;
      EXPECT_EQ(r.firstFrame, LastKeyAtOrBefore(keys, r.startFrame));
      ExpectClipHoldsEvent(folder, event);
      EXPECT_NEAR(r.startTime, r.startFrame / 25.0, 0.05) << "splice at " << r.startFrame;
      EXPECT_NEAR(r.endTime, r.endFrame / 25.0, 0.05) << "splice at " << r.startFrame;
      EXPECT_GT(r.startTime, previousEnd);
      previousEnd = r.endTime;
    }
  }
}

TEST(CopyClips, StreamsThatComeLateNeitherCrashNorFailTheClip) {
  QTemporaryDir dir;
  auto path = [&](const char* name) { return dir.filePath(name).toStdString(); };
  // 8 s before anything changes: longer than FFmpeg looks at when it opens
  // the file, so what comes then is unknown to the copier's open.
  BurstVideo master{path("master.avi"), 320, {{233, 239}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(master, &error)) << error;
  const std::vector<std::string> tone{"-f", "lavfi", "-i", "sine=duration=4"};
  ASSERT_TRUE(RunFfmpeg(Joined({"-i", master.path, "-frames:v", "200"}, Joined(kH264, {path("first.ts")})), &error))
      << error;
  // A second programme joins from the middle.
  ASSERT_TRUE(RunFfmpeg(Joined(Joined({"-ss", "8", "-i", master.path}, tone),
                               Joined(kH264, {"-c:a", "mp2", "-map", "0:v", "-map", "1:a", "-program", "title=a:st=0",
                                              "-program", "title=b:st=1", "-output_ts_offset", "8", path("second.ts")})),
                        &error))
      << error;
  ASSERT_TRUE(Concatenate({path("first.ts"), path("second.ts")}, path("programme.ts"), &error)) << error;
  // Its audio is declared from the start and comes 8 s later.
  ASSERT_TRUE(RunFfmpeg(Joined(Joined({"-i", master.path, "-itsoffset", "8"}, tone),
                               Joined(kH264, {"-c:a", "mp2", "-map", "0:v", "-map", "1:a", path("audio.ts")})),
                        &error))
      << error;
  for (const char* name : {"programme.ts", "audio.ts"}) {
    SCOPED_TRACE(name);
    const std::string folder = path("clips") + std::string("_") + name;
    const FileResult result = Splice(path(name), folder);
    EXPECT_NE(result.status, Outcome::Failed) << result.message;
    ASSERT_EQ(result.events.size(), 1u);
    EXPECT_EQ(result.events[0].record.startFrame, 234);
    ExpectClipHoldsEvent(folder, result.events[0]);
  }
}

// The 33-bit timestamp of a PES header's 5 bytes, and back with its prefix.
std::int64_t PesTime(const char* b) {
  const auto u = [&](int i) { return static_cast<std::int64_t>(static_cast<unsigned char>(b[i])); };
  return ((u(0) >> 1) & 7) << 30 | u(1) << 22 | (u(2) >> 1) << 15 | u(3) << 7 | u(4) >> 1;
}
void SetPesTime(char* b, int prefix, std::int64_t t) {
  b[0] = static_cast<char>(prefix << 4 | ((t >> 30) & 7) << 1 | 1);
  b[1] = static_cast<char>(t >> 22);
  b[2] = static_cast<char>(((t >> 15) & 0x7f) << 1 | 1);
  b[3] = static_cast<char>(t >> 7);
  b[4] = static_cast<char>((t & 0x7f) << 1 | 1);
}

// In the video PES whose decode time is `at` seconds after the first one,
// the picture is made to show before it decodes, as a damaged recording has
// it. False when there is no such PES.
bool ShowBeforeDecoding(QByteArray& ts, double at) {
  std::int64_t firstDts = -1;
  for (qsizetype offset = 0; offset + 188 <= ts.size(); offset += 188) {
    char* packet = ts.data() + offset;
    if (packet[0] != 0x47 || !(packet[1] & 0x40)) continue;  // a payload's start
    const int afc = (packet[3] >> 4) & 3;
    const int start = 4 + (afc & 2 ? 1 + static_cast<unsigned char>(packet[4]) : 0);
    char* pes = packet + start;
    if (start + 19 > 188 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || (pes[3] & 0xf0) != 0xe0) continue;
    if ((static_cast<unsigned char>(pes[7]) & 0xc0) != 0xc0) continue;  // pts and dts
    const std::int64_t dts = PesTime(pes + 14);
    if (firstDts < 0) firstDts = dts;
    if (dts - firstDts < static_cast<std::int64_t>(at * 90000)) continue;
    SetPesTime(pes + 9, 3, dts - 7200);
    return true;
  }
  return false;
}

TEST(CopyClips, APictureThatShowsBeforeItDecodesIsMendedAsFfmpegMendsIt) {
  QTemporaryDir dir;
  auto path = [&](const char* name) { return dir.filePath(name).toStdString(); };
  BurstVideo master{path("master.avi"), kFrames, {{48, 54}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(master, &error)) << error;
  ASSERT_TRUE(RunFfmpeg(Joined({"-i", master.path}, Joined(kH264, {path("good.ts")})), &error)) << error;
  QFile good(dir.filePath("good.ts"));
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  QByteArray ts = good.readAll();
  ASSERT_TRUE(ShowBeforeDecoding(ts, 52 / 25.0));
  QFile damaged(dir.filePath("damaged.ts"));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly) && damaged.write(ts) == ts.size());
  damaged.close();

  const std::string folder = path("clips");
  const FileResult result = Splice(path("damaged.ts"), folder);
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_TRUE(result.events[0].clipError.empty()) << result.events[0].clipError;
  EXPECT_FALSE(StripIndices(folder + "/" + result.events[0].clipName).empty());
}

}  // namespace
}  // namespace batch
