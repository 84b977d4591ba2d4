// The scan that decodes only the key frames of a quiet group of pictures:
// which packets go to the decoder (on scripted packets and a scripted
// judge), and on real recordings the same events as a scan of every
// picture, at any decoder thread count.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "batch/job/file_job.h"
#include "batch/job/key_frame_judge.h"
#include "batch/scan/media_reader.h"
#include "batch/scan/quiet_groups.h"
#include "tests/batch/broken_files.h"
#include "tests/support/synthetic_video.h"

namespace batch {
namespace {

// ---- QuietGroups on scripted packets ----

struct ScriptedPacket {
  std::int64_t pts = 0;
  bool key = false;
  int size = 100;
};

// Still everywhere but at the key frames (by pts) it is told of.
class ScriptedJudge final : public KeyFrameJudge {
 public:
  ScriptedJudge(std::set<std::int64_t> moved, std::vector<std::int64_t>* judged)
      : moved_(std::move(moved)), judged_(judged) {}
  bool StillAt(const AVPacket& key, std::int64_t) override {
    judged_->push_back(key.pts);
    return moved_.count(key.pts) == 0;
  }

 private:
  std::set<std::int64_t> moved_;
  std::vector<std::int64_t>* judged_;
};

struct Sent {
  std::vector<std::int64_t> decoded;  // pts of the packets given, in order
  std::vector<std::int64_t> leftOut;  // pts owed stand-ins, in order
  std::vector<std::int64_t> judged;   // key frames shown to the judge, in order
  int end = 0;                        // what Read answered last
};

Sent RunGroups(const std::vector<ScriptedPacket>& packets, std::set<std::int64_t> moved, int failAt = -1,
               QuietLimits limits = {}) {
  std::size_t next = 0;
  auto source = [&](AVPacket* packet) {
    if (static_cast<int>(next) == failAt) return AVERROR(EIO);
    if (next == packets.size()) return AVERROR_EOF;
    const ScriptedPacket& p = packets[next++];
    if (av_new_packet(packet, p.size) != 0) return AVERROR(ENOMEM);
    packet->pts = p.pts;
    packet->dts = p.pts;
    packet->flags = p.key ? AV_PKT_FLAG_KEY : 0;
    return 0;
  };
  auto fresh = [](const AVPacket& packet) { return (packet.flags & AV_PKT_FLAG_KEY) != 0; };
  Sent sent;
  QuietGroups groups(source, fresh, std::make_unique<ScriptedJudge>(std::move(moved), &sent.judged), limits);
  video::media::AvPacketPtr packet(av_packet_alloc());
  for (;;) {
    sent.end = groups.Read(packet.get(), &sent.leftOut);
    if (sent.end < 0) break;
    sent.decoded.push_back(packet->pts);
    av_packet_unref(packet.get());
  }
  return sent;
}

// Five groups of twenty pictures, key frames at 0, 20, 40, 60, 80.
constexpr int kGroup = 20;
std::vector<ScriptedPacket> FiveGroups() {
  std::vector<ScriptedPacket> packets;
  for (int i = 0; i < 5 * kGroup; ++i) packets.push_back({i, i % kGroup == 0, i % kGroup == 0 ? 5000 : 100});
  return packets;
}

// What should go: every packet of the groups decoded whole (by their key
// frame), the key frame alone of the others.
Sent Expected(const std::set<int>& wholeGroups, int packets = 5 * kGroup) {
  Sent sent;
  for (int i = 0; i < packets; ++i) {
    if (i % kGroup == 0 || wholeGroups.count(i / kGroup) != 0) {
      sent.decoded.push_back(i);
    } else {
      sent.leftOut.push_back(i);
    }
  }
  return sent;
}

std::string Text(const std::vector<std::int64_t>& values) {
  std::ostringstream text;
  for (const std::int64_t v : values) text << v << ' ';
  return text.str();
}

TEST(QuietGroups, SendsAQuietGroupsKeyFrameAloneAndEveryOtherGroupWhole) {
  struct Case {
    const char* name;
    std::function<void(std::vector<ScriptedPacket>&)> change;
    std::set<std::int64_t> moved;  // key frames the judge does not find still
    std::set<int> whole;           // groups that must be decoded whole
    std::int64_t longest = 0;      // QuietLimits::longestQuietTicks
  } cases[] = {
      // The first group while the scene is learnt, the last with nothing after it.
      {"all still", nullptr, {}, {0, 4}},
      // Both groups beside a key frame that changed: the motion is in one of them.
      {"the scene changed at a key frame", nullptr, {40}, {0, 1, 2, 4}},
      // Motion between two still key frames, shown by one packet's size.
      {"a packet grows between still key frames", [](auto& p) { p[70].size = 3000; }, {}, {0, 3, 4}},
      {"the first packets after a key frame may be larger", [](auto& p) { p[62].size = 3000; }, {}, {0, 4}},
      {"a packet without a time has no place for its stand-in", [](auto& p) { p[25].pts = AV_NOPTS_VALUE; }, {},
       {0, 1, 4}},
      // A picture shown before the key frame it follows refers to the group
      // before: from there on every group goes whole.
      {"a leading picture", [](auto& p) { p[61].pts = 59; }, {},
       {0, 2, 3, 4}},
      {"groups longer than the longest left out", nullptr, {}, {0, 1, 2, 3, 4}, kGroup - 1},
      {"groups as long as the longest left out", nullptr, {}, {0, 4}, kGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedPacket> packets = FiveGroups();
    if (c.change) c.change(packets);
    Sent expected = Expected(c.whole);
    for (std::size_t i = 0; i < packets.size(); ++i) {
      std::replace(expected.decoded.begin(), expected.decoded.end(), static_cast<std::int64_t>(i), packets[i].pts);
      std::replace(expected.leftOut.begin(), expected.leftOut.end(), static_cast<std::int64_t>(i), packets[i].pts);
    }
    QuietLimits limits;
    limits.longestQuietTicks = c.longest;
    const Sent sent = RunGroups(packets, c.moved, -1, limits);
    EXPECT_EQ(Text(sent.decoded), Text(expected.decoded));
    EXPECT_EQ(Text(sent.leftOut), Text(expected.leftOut));
    EXPECT_EQ(sent.end, AVERROR_EOF);
    if (std::string(c.name) != "a leading picture")  // given up: no key frame after it is judged
      EXPECT_EQ(Text(sent.judged), "0 20 40 60 80 ");  // each key frame once
  }
}

TEST(QuietGroups, AFailingReadComesAfterEveryPacketReadBeforeIt) {
  // Packets 0 .. 49 are read; the group then being held (from 40) has no
  // key frame after it and goes whole, and then the error.
  const Sent sent = RunGroups(FiveGroups(), {}, 50);
  const Sent expected = Expected({0, 2}, 50);
  EXPECT_EQ(Text(sent.decoded), Text(expected.decoded));
  EXPECT_EQ(Text(sent.leftOut), Text(expected.leftOut));
  EXPECT_EQ(sent.end, AVERROR(EIO));
}

TEST(QuietGroups, AGroupTooLongToHoldGoesWholeAndSoDoesEveryOneAfterIt) {
  std::vector<ScriptedPacket> packets;
  const int longGroup = static_cast<int>(QuietLimits::kMaxGroupPackets) + 10;
  for (int i = 0; i < 2 * longGroup; ++i) packets.push_back({i, i % longGroup == 0, 100});
  const Sent sent = RunGroups(packets, {});
  EXPECT_EQ(sent.decoded.size(), packets.size());
  EXPECT_TRUE(sent.leftOut.empty());
}

// ---- Recordings ----

using Codec = test::SyntheticSpec::Codec;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFrames = 400;
constexpr int kGroupFrames = 50;  // the H.264 files' key-frame interval

// A still, textured scene; a textured box crosses it over frames 120 .. 169
// (it begins mid-group and crosses the key frame at 150) and again over
// 212 .. 235 (between the key frames at 200 and 250, which both show the
// empty scene); from frame 310 on a lamp lights a corner, and stays on.
void PaintScene(int index, cv::Mat& bgr) {
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x) {
      const int level = 60 + ((x / 8 + y / 8) % 2) * 40 + (x * 3 + y * 5) % 23;
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(level, level, level);
    }
  auto box = [&](int x) {
    const cv::Rect place(x, 90, 48, 48);
    cv::rectangle(bgr, place, cv::Scalar(230, 230, 230), cv::FILLED);
    cv::line(bgr, place.tl(), place.br(), cv::Scalar(20, 20, 20), 5);
  };
  if (index >= 120 && index < 170) box(10 + (index - 120) * 5);
  if (index >= 212 && index < 236) box(250 - (index - 212) * 9);
  if (index >= 310) {
    cv::Mat corner = bgr(cv::Rect(200, 150, 120, 90));
    corner += cv::Scalar(70, 70, 70);
  }
}

using Events = std::vector<std::pair<std::int64_t, std::int64_t>>;

struct Scan {
  Events events;
  std::string summary;  // frames, status and events, compared between thread counts
};

Scan ScanFile(const std::string& path, int threads, ScanLooking looking) {
  JobSettings job;
  job.output = ClipOutput::None;
  job.decoderThreads = threads;
  job.detector.kind = DetectorKind::Scene;
  job.detector.looking = looking;
  job.pictures = PictureMaking::None;
  // As the program's scene detector: a splice ends when the motion is over.
  job.splice.dropMode = DropMode::Threshold;
  job.splice.dropValue = 2;
  FileProgress progress;
  const std::atomic<bool> cancel{false};
  const FileResult result = RunFileJob(path, {}, job, progress, cancel);
  Scan scan;
  std::ostringstream text;
  text << static_cast<int>(result.status) << ", " << result.frames << " frames:";
  for (const ReportEvent& event : result.events) {
    scan.events.emplace_back(event.record.startFrame, event.record.endFrame);
    text << " [" << event.record.startFrame << ", " << event.record.endFrame << "]";
  }
  scan.summary = text.str();
  return scan;
}

// Groups the reader decoded as their key frame alone.
std::int64_t QuietGroupsOf(const std::string& path) {
  MediaReader reader;
  DetectorSettings detector;
  detector.kind = DetectorKind::Scene;
  reader.LookLessWhileQuiet(SceneKeyFrameJudges(detector, SpliceSettings{}));
  std::string error;
  const DecodeNeeds needs{ScanDecoding::Reduced, detector.workingWidth, WholeFrames::NotNeeded,
                          PictureViewers::DetectorOnly};
  if (!reader.Open(path, 1, &error, nullptr, needs)) return -1;
  DecodedFrame frame;
  std::string problem;
  while (reader.Next(frame, &problem) == MediaReader::Status::Frame) {
  }
  return reader.QuietGroupsLeftOut();
}

TEST(QuietScan, FindsTheEventsOfAScanOfEveryPictureAtAnyThreadCount) {
  QTemporaryDir dir;
  std::string error;
  const std::string lossless = dir.filePath("scene.mkv").toStdString();
  auto spec = [](const std::string& path, Codec codec, int width = kWidth, int height = kHeight) {
    test::SyntheticSpec made;
    made.path = path;
    made.width = width;
    made.height = height;
    made.frameCount = kFrames;
    made.codec = codec;
    return made;
  };
  ASSERT_TRUE(test::WriteSyntheticVideo(spec(lossless, Codec::Ffv1), PaintScene, &error)) << error;
  // Wide enough for the groups between IDR pictures to be decoded side by side.
  const std::string wideLossless = dir.filePath("wide.mkv").toStdString();
  ASSERT_TRUE(test::WriteSyntheticVideo(spec(wideLossless, Codec::Ffv1, 960, 540), PaintScene, &error)) << error;
  auto x264 = [&](const char* name, const char* bFrames, const std::string& source) {
    const std::string path = dir.filePath(name).toStdString();
    EXPECT_TRUE(test_support::RunFfmpeg({"-i", source, "-c:v", "libx264", "-preset", "veryfast", "-bf", bFrames,
                                         "-g", std::to_string(kGroupFrames), "-pix_fmt", "yuv420p", path},
                                        &error))
        << error;
    return path;
  };
  const std::string pOnly = x264("p-only.mkv", "0", lossless);
  const std::string bFrames = x264("b-frames.mkv", "3", lossless);
  const std::string wide = x264("wide.mp4", "0", wideLossless);
  const std::string mjpeg = dir.filePath("mjpeg.avi").toStdString();
  ASSERT_TRUE(test::WriteSyntheticVideo(spec(mjpeg, Codec::Mjpeg), PaintScene, &error)) << error;
  // Cut off in the group after the lamp came on.
  const std::string cut = dir.filePath("cut.mkv").toStdString();
  ASSERT_TRUE(test_support::CutCopy(pOnly, cut, 0.9, &error)) << error;

  struct Case {
    const char* name;
    std::string path;
    bool leavesOut;  // whether any group is decoded as its key frame alone
  } cases[] = {{"H.264, P-pictures only", pOnly, true},
               {"H.264 with B-pictures", bFrames, true},
               {"H.264 960 wide, decoded side by side", wide, true},
               {"MJPEG: every picture a key frame", mjpeg, false},
               {"H.264 cut off", cut, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QuietGroupsOf(c.path) > 0, c.leavesOut);
    const Scan every = ScanFile(c.path, 1, ScanLooking::EveryPicture);
    // The box twice, the lamp once.
    ASSERT_EQ(every.events.size(), 3u) << every.summary;
    const Scan quiet = ScanFile(c.path, 1, ScanLooking::LessWhileQuiet);
    ASSERT_EQ(quiet.events.size(), every.events.size()) << quiet.summary << " against " << every.summary;
    for (std::size_t i = 0; i < every.events.size(); ++i) {
      EXPECT_LE(std::abs(quiet.events[i].first - every.events[i].first), 2) << quiet.summary << " / " << every.summary;
      EXPECT_LE(std::abs(quiet.events[i].second - every.events[i].second), 2) << quiet.summary << " / " << every.summary;
    }
    for (const int threads : {2, 16}) EXPECT_EQ(ScanFile(c.path, threads, ScanLooking::LessWhileQuiet).summary, quiet.summary) << threads << " threads";
  }
}

}  // namespace
}  // namespace batch
