// The scan's decoding: the parallel decoders of an intra-only stream give
// the single decoder's frames, and a scan that decodes less finds the same
// events as one that decodes every frame whole.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>

#include "batch/job/file_job.h"
#include "batch/scan/media_reader.h"
#include "batch/scan/scan_decoding.h"
#include "tests/batch/broken_files.h"
#include "tests/batch/burst_video.h"
#include "tests/support/program_run.h"

namespace batch {
namespace {

using test_support::Burst;
using test_support::BurstVideo;
using Codec = test::SyntheticSpec::Codec;

struct ReadFrame {
  std::int64_t pts = 0;
  int strip = -1;      // the index painted into the picture
  double lumaSum = 0;  // the whole picture, so a wrong decode shows
  bool standIn = false;
  bool operator==(const ReadFrame&) const = default;
};

struct Reading {
  std::vector<ReadFrame> frames;
  std::int64_t damaged = 0;
  std::int64_t pictures = 0;
  std::int64_t skipped = 0;
  int lowresShift = 0;
  int reducedBy = 1;
};

Reading ReadAll(const std::string& path, int threads, const DecodeNeeds& needs = {}) {
  Reading reading;
  MediaReader reader;
  std::string error;
  if (!reader.Open(path, threads, &error, nullptr, needs)) {
    ADD_FAILURE() << error;
    return reading;
  }
  reading.lowresShift = reader.Info().lowresShift;
  reading.reducedBy = reader.Info().reducedBy;
  DecodedFrame frame;
  while (reader.Next(frame, &error) == MediaReader::Status::Frame) {
    const cv::Mat luma(frame.frame->height, frame.frame->width, CV_8UC1, frame.frame->data[0],
                       static_cast<std::size_t>(frame.frame->linesize[0]));
    reading.frames.push_back({frame.pts, test_support::StripIndex(luma), cv::sum(luma)[0], frame.standIn});
  }
  reading.damaged = reader.Facts().damagedFrames;
  reading.pictures = reader.Facts().picturesRead;
  reading.skipped = reader.PacketsSkipped();
  return reading;
}

TEST(ParallelIntraDecoding, GivesTheSingleDecodersFramesInOrderAndCountsTheDamaged) {
  QTemporaryDir dir;
  const std::string whole = dir.filePath("whole.avi").toStdString();
  const std::string damaged = dir.filePath("damaged.avi").toStdString();
  std::string error;
  ASSERT_TRUE(test_support::WriteBurstVideo({whole, 60, {{20, 30}}}, &error)) << error;
  ASSERT_TRUE(test_support::ZeroVideoPackets(whole, damaged, {0, 7, 8, 59}, &error)) << error;
  ASSERT_TRUE(ParallelIntraDecoder::Suits(*avcodec_find_decoder(AV_CODEC_ID_MJPEG)));
  ASSERT_FALSE(ParallelIntraDecoder::Suits(*avcodec_find_decoder(AV_CODEC_ID_H264)));

  for (const std::string& path : {whole, damaged}) {
    SCOPED_TRACE(path);
    const Reading single = ReadAll(path, 1);
    for (int threads : {2, 5}) {
      const Reading parallel = ReadAll(path, threads);
      EXPECT_EQ(parallel.frames, single.frames) << threads << " threads";
      EXPECT_EQ(parallel.damaged, single.damaged) << threads << " threads";
    }
  }
  // Each lost picture keeps its place: the picture before it (the one
  // after it, for the first) stands in, so every other frame keeps its index.
  const Reading broken = ReadAll(damaged, 3);
  EXPECT_EQ(broken.damaged, 4);
  ASSERT_EQ(broken.frames.size(), 60u);
  for (int k = 0; k < 60; ++k) {
    const bool lost = k == 0 || k == 7 || k == 8 || k == 59;
    EXPECT_EQ(broken.frames[k].standIn, lost) << "frame " << k;
    if (!lost) EXPECT_EQ(broken.frames[k].strip, k) << "frame " << k;
  }
  EXPECT_EQ(broken.frames.front().strip, 1);
  EXPECT_EQ(broken.frames[8].strip, 6);
  EXPECT_EQ(broken.frames.back().strip, 58);
}

// MPEG-4 part 2 scaled down: each group from an intra picture on, decoded
// by its own decoder side by side, gives the single decoder's pictures. A
// zeroed packet starts no group, so the pictures after a lost intra picture
// are concealed as one decoder conceals them.
TEST(ParallelIntraDecoding, DecodesMpeg4GroupsSideBySideAsOneDecoderDoes) {
  QTemporaryDir dir;
  const std::string whole = dir.filePath("whole.avi").toStdString();
  const std::string damaged = dir.filePath("damaged.avi").toStdString();
  std::string error;
  BurstVideo video{whole, 80, {{20, 30}}};
  video.codec = Codec::Mpeg4;  // an intra picture every 12
  ASSERT_TRUE(test_support::WriteBurstVideo(video, &error)) << error;
  ASSERT_TRUE(test_support::ZeroVideoPackets(whole, damaged, {7, 24, 79}, &error)) << error;
  const DecodeNeeds scaled{ScanDecoding::Reduced, 160};
  for (const std::string& path : {whole, damaged}) {
    SCOPED_TRACE(path);
    const Reading single = ReadAll(path, 1, scaled);
    ASSERT_EQ(single.lowresShift, 1);
    ASSERT_GE(single.frames.size(), 77u);
    for (int threads : {2, 3}) {
      const Reading parallel = ReadAll(path, threads, scaled);
      EXPECT_EQ(parallel.frames, single.frames) << threads << " threads";
      EXPECT_EQ(parallel.damaged, single.damaged) << threads << " threads";
    }
  }

  // Only a scaled decode of a stream without B-frames is split into groups.
  const AVCodec& mpeg4 = *avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  AVCodecParameters parameters{};
  parameters.width = 640;
  parameters.height = 480;
  DecoderTuning scaledTuning;
  scaledTuning.lowresShift = 2;
  EXPECT_TRUE(ParallelIntraDecoder::Suits(mpeg4, parameters, scaledTuning));
  EXPECT_FALSE(ParallelIntraDecoder::Suits(mpeg4, parameters, DecoderTuning{}));
  parameters.video_delay = 1;
  EXPECT_FALSE(ParallelIntraDecoder::Suits(mpeg4, parameters, scaledTuning));
  EXPECT_FALSE(ParallelIntraDecoder::Suits(*avcodec_find_decoder(AV_CODEC_ID_H264), AVCodecParameters{}, scaledTuning));
}

// Luma sums of every picture from a decoder driven by send and receive,
// the packets of path's video stream in file order.
template <typename Send, typename Receive>
std::vector<double> DecodeAll(const std::string& path, Send send, Receive receive) {
  std::vector<double> sums;
  video::media::AvInputPtr input;
  if (OpenRecordingFile(path, nullptr, &input) < 0 || avformat_find_stream_info(input.get(), nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return sums;
  }
  video::media::AvPacketPtr packet(av_packet_alloc());
  video::media::AvFramePtr frame(av_frame_alloc());
  auto collect = [&] {
    while (receive(frame.get()) == 0) {
      const cv::Mat luma(frame->height, frame->width, CV_8UC1, frame->data[0], static_cast<std::size_t>(frame->linesize[0]));
      sums.push_back(cv::sum(luma)[0]);
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (input->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && packet->size > 0) {
      while (send(packet.get()) == AVERROR(EAGAIN)) collect();
      collect();
    }
    av_packet_unref(packet.get());
  }
  send(nullptr);
  collect();
  return sums;
}

// B-frames the stream's parameters did not announce: from the first one on,
// one decoder takes every packet, and is drained at the end, so no picture
// is lost or decoded against the wrong reference.
TEST(ParallelIntraDecoding, UnannouncedBFramesEndTheSplittingIntoGroups) {
  QTemporaryDir dir;
  const QString path = dir.filePath("b.avi");
  const test::ProgramRun made = test::RunProgram(
      "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3", "-c:v", "mpeg4", "-bf", "2", "-g",
                 "12", path},
      60000);
  ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
  video::media::AvInputPtr input;
  ASSERT_EQ(OpenRecordingFile(path.toStdString(), nullptr, &input), 0);
  ASSERT_GE(avformat_find_stream_info(input.get(), nullptr), 0);
  AVCodecParameters parameters = *input->streams[0]->codecpar;
  ASSERT_GT(parameters.video_delay, 0);
  parameters.video_delay = 0;  // as if the probe had not met a B-frame
  const AVCodec& mpeg4 = *avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  DecoderTuning tuning;
  tuning.lowresShift = 1;
  ASSERT_TRUE(ParallelIntraDecoder::Suits(mpeg4, parameters, tuning));

  video::media::AvCodecContextPtr single(avcodec_alloc_context3(&mpeg4));
  avcodec_parameters_to_context(single.get(), input->streams[0]->codecpar);
  tuning.decoderThreads = 1;
  ApplyTuning(tuning, mpeg4, single.get());
  ASSERT_EQ(avcodec_open2(single.get(), &mpeg4, nullptr), 0);
  const std::vector<double> expected =
      DecodeAll(path.toStdString(), [&](const AVPacket* p) { return avcodec_send_packet(single.get(), p); },
                [&](AVFrame* f) { return avcodec_receive_frame(single.get(), f); });
  ASSERT_EQ(expected.size(), 75u);

  std::string error;
  auto pool = ParallelIntraDecoder::Open(mpeg4, parameters, input->streams[0]->time_base, tuning, 3, &error);
  ASSERT_TRUE(pool) << error;
  EXPECT_EQ(DecodeAll(path.toStdString(), [&](const AVPacket* p) { return pool->Send(p); },
                      [&](AVFrame* f) { return pool->Receive(f); }),
            expected);
}

TEST(ScanDecoding, TuningAsksTheCodecOnlyForWholeFactorsOfTheReduction) {
  struct Case {
    const char* name;
    AVCodecID codec;
    ScanDecoding decoding;
    int reduction;
    int lowres;
    bool skipLoopFilter;
    bool skipNonReference;
  } cases[] = {
      {"MJPEG 1920 wide to 160", AV_CODEC_ID_MJPEG, ScanDecoding::Reduced, 12, 2, false, false},
      {"MJPEG by 8: one pixel per block", AV_CODEC_ID_MJPEG, ScanDecoding::Reduced, 8, 3, false, false},
      {"MJPEG by 32: the block is the limit", AV_CODEC_ID_MJPEG, ScanDecoding::Reduced, 32, 3, false, false},
      {"MPEG-4 640 wide to 160", AV_CODEC_ID_MPEG4, ScanDecoding::Reduced, 4, 2, false, true},
      {"MPEG-4 by an odd factor", AV_CODEC_ID_MPEG4, ScanDecoding::Reduced, 5, 0, false, true},
      {"MPEG-2 768 wide to 192", AV_CODEC_ID_MPEG2VIDEO, ScanDecoding::Reduced, 4, 2, false, true},
      {"full size wanted", AV_CODEC_ID_MJPEG, ScanDecoding::Reduced, 1, 0, false, false},
      {"H.264: no scaled decode, no deblocking", AV_CODEC_ID_H264, ScanDecoding::Reduced, 12, 0, true, true},
      {"HEVC: no scaled decode, no loop filters", AV_CODEC_ID_HEVC, ScanDecoding::Reduced, 8, 0, true, true},
      {"VP8: no loop filter", AV_CODEC_ID_VP8, ScanDecoding::Reduced, 8, 0, true, false},
      {"VP9: no switch pays", AV_CODEC_ID_VP9, ScanDecoding::Reduced, 8, 0, false, false},
      {"AV1: no switch pays", AV_CODEC_ID_AV1, ScanDecoding::Reduced, 8, 0, false, false},
      {"exact MJPEG", AV_CODEC_ID_MJPEG, ScanDecoding::Exact, 12, 0, false, false},
      {"exact H.264", AV_CODEC_ID_H264, ScanDecoding::Exact, 12, 0, false, false},
      {"exact MPEG-2", AV_CODEC_ID_MPEG2VIDEO, ScanDecoding::Exact, 4, 0, false, false},
  };
  for (const Case& c : cases) {
    const AVCodec* codec = avcodec_find_decoder(c.codec);
    ASSERT_NE(codec, nullptr) << c.name;
    const DecoderTuning tuning = TuningFor(c.decoding, *codec, c.reduction, 0);
    EXPECT_EQ(tuning.lowresShift, c.lowres) << c.name;
    EXPECT_EQ(tuning.skipLoopFilter, c.skipLoopFilter) << c.name;
    EXPECT_EQ(tuning.skipNonReference, c.skipNonReference) << c.name;
  }
}

// The scan leaves out pictures no other is predicted from (H.264 and HEVC
// non-reference slices, MPEG-2 and MPEG-4 part 2 B-pictures) and puts the
// previous picture in each one's place: the frames, their pts and what the
// file's facts say stay those of a decode of every picture. Length prefixes
// (Matroska) and start codes (a transport stream) are both read; a stream
// without pts is decoded whole.
TEST(ScanDecoding, SkippedNonReferencePicturesKeepEveryFramesPlace) {
  QTemporaryDir dir;
  std::string error;
  const std::string pyramid = dir.filePath("pyramid.mkv").toStdString();
  BurstVideo video{pyramid, 90, {{30, 50}}};
  video.codec = Codec::H264BFrames;
  ASSERT_TRUE(test_support::WriteBurstVideo(video, &error)) << error;
  auto encode = [&](const char* name, QStringList options, QStringList codec = {"-c:v", "libx264", "-preset", "veryfast"}) {
    const QString path = dir.filePath(name);
    options = QStringList{"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3"} + codec +
              QStringList{"-g", "25"} + options + QStringList{path};
    const test::ProgramRun made = test::RunProgram("ffmpeg", options, 60000);
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    return path.toStdString();
  };
  struct Case {
    std::string path;
    bool skips;
  } cases[] = {
      {pyramid, true},                                          // 3 B-frames, the middle one a reference
      {encode("b.ts", {"-bf", "2"}), true},                      // start codes, pts per packet
      {encode("p.mp4", {"-bf", "0"}), false},                   // every picture a reference
      {encode("raw.h264", {"-bf", "3"}), false},                // no pts at all
      {encode("hevc.mkv", {"-x265-params", "log-level=error:bframes=3"}, {"-c:v", "libx265", "-preset", "veryfast"}),
       true},
      {encode("hevc.ts", {"-x265-params", "log-level=error:bframes=3"}, {"-c:v", "libx265", "-preset", "veryfast"}),
       true},
      {encode("hevc-p.mkv", {"-x265-params", "log-level=error:bframes=0"}, {"-c:v", "libx265", "-preset", "veryfast"}),
       false},
      {encode("mpeg2.mpg", {"-bf", "2"}, {"-c:v", "mpeg2video", "-q:v", "3"}), true},
      {encode("mpeg4.mkv", {"-bf", "2"}, {"-c:v", "mpeg4", "-q:v", "3"}), true},
      // AVI gives no pts to the pictures shown after a B-picture: decoded whole.
      {encode("mpeg4-b.avi", {"-bf", "2"}, {"-c:v", "mpeg4", "-q:v", "3"}), false},
      {encode("mpeg4-p.avi", {"-bf", "0"}, {"-c:v", "mpeg4", "-q:v", "3"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Reading whole = ReadAll(c.path, 0, {ScanDecoding::Exact, 160});
    ASSERT_GE(whole.frames.size(), 75u);
    // Decoded by one decoder at full size, and in groups side by side
    // reduced to the detector's size (as much as a 1080p picture is), where
    // the packets sent so far tell which are left out.
    const Reading scans[] = {
        ReadAll(c.path, 0, {ScanDecoding::Reduced, 160}),
        ReadAll(c.path, 2, {ScanDecoding::Reduced, 40, WholeFrames::NotNeeded, PictureViewers::DetectorOnly})};
    const bool h264 = c.path.find("hevc") == std::string::npos && c.path.find("mpeg") == std::string::npos;
    if (h264) EXPECT_EQ(scans[1].reducedBy, 8);
    for (const Reading& scan : scans) {
      SCOPED_TRACE(scan.reducedBy);
      ASSERT_EQ(scan.frames.size(), whole.frames.size());
      EXPECT_EQ(scan.skipped > 0, c.skips) << scan.skipped;
      EXPECT_EQ(scan.damaged, 0);
      EXPECT_EQ(scan.pictures, whole.pictures);
      std::int64_t standIns = 0;
      for (std::size_t i = 0; i < scan.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scan.frames[i].pts, whole.frames[i].pts);
        if (!scan.frames[i].standIn) {
          if (scan.reducedBy == 1 && scan.lowresShift == 0) EXPECT_EQ(scan.frames[i].strip, whole.frames[i].strip);
          continue;
        }
        ++standIns;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(scan.frames[i].lumaSum, scan.frames[i - 1].lumaSum);  // the picture before, again
      }
      EXPECT_EQ(standIns, scan.skipped);
    }
  }
}

std::vector<std::pair<std::int64_t, std::int64_t>> SceneEvents(const std::string& path, ScanDecoding decoding,
                                                               ClipOutput output, const std::string& folder = {}) {
  JobSettings job;
  job.detector.kind = DetectorKind::Scene;
  job.detector.decoding = decoding;
  job.splice.dropMode = DropMode::Threshold;
  job.splice.dropValue = 2;
  job.output = output;
  FileProgress progress;
  const std::atomic<bool> cancel{false};
  const FileResult result = RunFileJob(path, folder, job, progress, cancel);
  EXPECT_EQ(result.status, FileResult::Status::Complete) << result.message;
  std::vector<std::pair<std::int64_t, std::int64_t>> events;
  for (const ReportEvent& event : result.events) events.emplace_back(event.record.startFrame, event.record.endFrame);
  return events;
}

TEST(ScanDecoding, ReducedScanFindsTheExactScansEventsAndClipsStayWhole) {
  struct Case {
    const char* name;
    Codec codec;
    int lowres;  // what the reduced scan of a 320 x 240 picture asks for
    int flipFrames;
    bool hevc = false;  // written losslessly (codec), then encoded to HEVC with B-frames
  } cases[] = {{"MJPEG", Codec::Mjpeg, 1, 1},
               {"MPEG-4", Codec::Mpeg4, 1, 1},
               // The H.264 scan leaves out the non-reference B-frames: motion
               // that flips back on every frame would hide in them.
               {"H.264", Codec::H264BFrames, 0, 2},
               {"HEVC with B-frames", Codec::Ffv1, 0, 2, true},
               {"VP8 without its loop filter", Codec::Vp8, 0, 1},
               {"MPEG-2 with B-frames", Codec::Mpeg2BFrames, 1, 2},
               {"MPEG-4 with B-frames", Codec::Mpeg4BFrames, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const bool bFrames = c.codec == Codec::H264BFrames || c.hevc ||
                         c.codec == Codec::Mpeg2BFrames || c.codec == Codec::Mpeg4BFrames;
    // Matroska: every packet has its pts, so that B-pictures may be left out.
    const std::string path = dir.filePath(bFrames || c.codec == Codec::Vp8 ? "v.mkv" : "v.avi").toStdString();
    std::string error;
    const bool hevc = c.hevc;
    // HEVC: made losslessly here, then encoded by the ffmpeg program, whose
    // libx265 keeps a little memory for good (a leak check would take it
    // for ours).
    BurstVideo video{hevc ? dir.filePath("lossless.mkv").toStdString() : path, 140, {{40, 56}, {90, 110}}};
    video.codec = c.codec;
    video.flipFrames = c.flipFrames;
    ASSERT_TRUE(test_support::WriteBurstVideo(video, &error)) << error;
    if (hevc) {
      const test::ProgramRun made = test::RunProgram(
          "ffmpeg", {"-v", "error", "-i", QString::fromStdString(video.path), "-c:v", "libx265", "-preset", "veryfast",
                     "-crf", "18", "-g", "12", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error:bframes=3",
                     QString::fromStdString(path)},
          120000);
      ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    }
    EXPECT_EQ(ReadAll(path, 0, {ScanDecoding::Reduced, 160}).lowresShift, c.lowres);

    const auto exact = SceneEvents(path, ScanDecoding::Exact, ClipOutput::None);
    ASSERT_GE(exact.size(), 2u);  // both bursts, and on H.264 perhaps a key frame's pulse
    const auto reduced = SceneEvents(path, ScanDecoding::Reduced, ClipOutput::None);
    if (!bFrames) {
      EXPECT_EQ(reduced, exact);
    } else if (c.hevc) {
      // The B-pictures left out: the same events, each start and end within two frames.
      ASSERT_EQ(reduced.size(), exact.size());
      for (std::size_t i = 0; i < exact.size(); ++i) {
        EXPECT_LE(std::abs(reduced[i].first - exact[i].first), 2) << "event " << i;
        EXPECT_LE(std::abs(reduced[i].second - exact[i].second), 2) << "event " << i;
      }
    } else {
      // The detector sees the pictures that are decoded, so where a key
      // frame's pulse raised a false start it may differ; every burst is
      // still found, and nothing the whole decode did not find. With two
      // B-pictures in three left out (MPEG-2, MPEG-4 part 2) the block's
      // flipping is seen every third frame, and an event may reach up to
      // 8 frames further either way.
      for (const Burst& burst : video.bursts) {
        auto covers = [&](const auto& e) { return e.first <= burst.from + 2 && e.second >= burst.from; };
        EXPECT_TRUE(std::any_of(reduced.begin(), reduced.end(), covers)) << "burst at " << burst.from;
      }
      // Most of this clip's motion is its frame counter, whose cells stay
      // changed for a while (motion until they settle); where a cell
      // settles depends on the pictures looked at, so an event may reach a
      // few frames further, but never lies where the whole decode found none.
      for (const auto& event : reduced)
        EXPECT_TRUE(std::any_of(exact.begin(), exact.end(), [&](const auto& e) {
          return e.first < event.second && event.first < e.second;
        })) << event.first << " to " << event.second;
    }

    // Re-encoded clips are made of full-size frames, whatever the scan.
    const std::string folder = dir.filePath("clips").toStdString();
    EXPECT_EQ(SceneEvents(path, ScanDecoding::Reduced, ClipOutput::Reencode, folder), exact);
    const std::string clip = folder + "/" + ClipFileName(exact.front().first, ClipOutput::Reencode, path);
    const std::vector<int> indices = test_support::StripIndices(clip);
    ASSERT_FALSE(indices.empty());
    EXPECT_EQ(indices.front(), exact.front().first);
  }
}

}  // namespace
}  // namespace batch
