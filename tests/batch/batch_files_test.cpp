// Whole runs of the batch splicer on synthetic recordings with known bursts.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <filesystem>

#include "media/av_owned.h"
#include "batch/job/file_job.h"
#include "batch/reports/report_writer.h"
#include "tests/batch/broken_files.h"
#include "tests/batch/burst_video.h"
#include "tests/support/program_run.h"

namespace batch {
namespace {

using test_support::Burst;
using test_support::BurstVideo;
using test_support::Doubled;
using test_support::StripIndices;
using Codec = test::SyntheticSpec::Codec;

// Splices generated recordings with bursts at known frames, then checks the FileResult from
// RunFileJob, the files left in the clip folder and what those files hold. Settings come from
// ThresholdJob, or from the defaults for the seconds rule, and go through Splice. Re-encoded clips
// are checked by the frame indices that StripIndices reads back, copied ones mainly by comparing
// packet data with the source. Ranges are half-open: a burst at [20, 30) is expected as the splice
// [21, 31), and the start frame 21 names the clip.
JobSettings ThresholdJob(ClipOutput output = ClipOutput::Reencode) {
  JobSettings job;
  job.splice.dropMode = DropMode::Threshold;
  job.splice.dropValue = 2;
  job.output = output;
  return job;
}

// Progress is fresh for each call and cancel stays false, so nothing stops a run from outside and
// no state carries over to the next.
FileResult Splice(const std::string& input, const std::string& folder, const JobSettings& job) {
  FileProgress progress;
  const std::atomic<bool> cancel{false};
  return RunFileJob(input, folder, job, progress, cancel);
}

// Sorted names let a test compare the folder with an exact list, so a leftover file fails it just
// as a missing clip does. A folder that does not exist gives an empty list.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name))
    names.push_back(name.toStdString());
  return names;
}

std::string Path(const QTemporaryDir& dir, const char* name) { return dir.filePath(name).toStdString(); }

// The data of every video packet, in file order.
std::vector<std::string> VideoPackets(const std::string& path) {
  std::vector<std::string> packets;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return packets;
  video::media::AvInputPtr input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return packets;
  const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  video::media::AvPacketPtr packet(av_packet_alloc());
  while (av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == video)
      packets.emplace_back(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
    av_packet_unref(packet.get());
  }
  return packets;
}

TEST(BatchFiles, BurstsBecomeTheEditorsClipsAndReportRows) {
  struct Case {
    const char* name;
    Codec codec;
  };
  // Matroska keeps no frame count: the file is read to its real end.
  for (const Case c : {Case{"clip.avi", Codec::Mjpeg}, Case{"clip.mp4", Codec::H264BFrames},
                       Case{"clip.mkv", Codec::Mjpeg}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    BurstVideo video{Path(dir, c.name), 120, {{20, 30}, {50, 52}, {80, 100}}, c.codec};
    std::string error;
    ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
    const std::string folder = Path(dir, "clips");

    const FileResult result = Splice(video.path, folder, ThresholdJob());
    EXPECT_EQ(result.status, FileResult::Status::Ok) << result.message;
    EXPECT_EQ(result.frames, 120);
    // The 2-frame burst gives a splice too short to keep, and leaves nothing.
    EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"KQZT_21.avi", "KQZT_81.avi"}));
    EXPECT_EQ(StripIndices(folder + "/KQZT_21.avi"), Doubled(21, 31));
    EXPECT_EQ(StripIndices(folder + "/KQZT_81.avi"), Doubled(81, 101));
    EXPECT_DOUBLE_EQ(test::ProbeVideo(folder + "/KQZT_21.avi").fps, 25.0);

    ASSERT_EQ(result.events.size(), 2u);
    const ClipRecord& first = result.events[0].record;
    EXPECT_EQ(first.startFrame, 21);
    EXPECT_EQ(first.endFrame, 31);
    EXPECT_NEAR(first.startTime, 21 / 25.0, 1e-6);
    EXPECT_NEAR(first.endTime, 31 / 25.0, 1e-6);
    EXPECT_GT(first.peakDelta, 200);
    EXPECT_EQ(result.events[1].record.startFrame, 81);
    EXPECT_EQ(result.events[1].record.endFrame, 101);

    const std::string csv = CsvReport({result});
    EXPECT_NE(csv.find(video.path + ",21,31,0.840,1.240,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",KQZT_81.avi,81,101,,complete,,"), std::string::npos) << csv;
  }
}

TEST(BatchFiles, ClipNamesCarryTheWholeStartFrame) {
  struct Case {
    std::int64_t start;
    ClipOutput output;
    const char* input;
    const char* name;
  };
  // 40001 is over the signed 16-bit limit of 32767 and 720000 is over the unsigned one of 65535,
  // so a start frame narrowed to either width fails a row.
  const Case cases[] = {
      {0, ClipOutput::Reencode, "/r/cam.mp4", "KQZT_0.avi"},
      {40001, ClipOutput::Reencode, "/r/cam.avi", "KQZT_40001.avi"},  // past the editor's 16 bits
      {720000, ClipOutput::Copy, "/r/night.MP4", "KQZT_720000.mp4"},  // a copy keeps the container
      {12, ClipOutput::Copy, "/r/cam", "KQZT_12.mkv"},
      {12, ClipOutput::Copy, "/r/cam.xyz", "KQZT_12.mkv"},
  };
  for (const Case& c : cases) EXPECT_EQ(ClipFileName(c.start, c.output, c.input), c.name) << c.input;
}

// The seconds rule counts from the start of the splice, not from the end of the burst: 11 + 2 x 25
// = 61, although the burst is over by frame 20. With 100 frames in the file, nothing is clamped.
TEST(BatchFiles, DropSecondsEndsFiftyFramesAfterTheStartAt25Fps) {
  QTemporaryDir dir;
  BurstVideo video{Path(dir, "seconds.avi"), 100, {{10, 20}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
  const std::string folder = Path(dir, "clips");
  const FileResult result = Splice(video.path, folder, JobSettings{});  // drop-seconds 2 by default

  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.events[0].record.startFrame, 11);
  EXPECT_EQ(result.events[0].record.endFrame, 61);
  EXPECT_EQ(StripIndices(folder + "/KQZT_11.avi"), Doubled(11, 61));
}

// The first splice would begin at 5 - 25 = -20 and is held at 0; the last would end at 117 + 25 =
// 142 and is held at 130, the length of the file. The middle one gets its full [36, 96).
TEST(BatchFiles, PreAndPostRollAddASecondEachSideClampedAtTheEnds) {
  QTemporaryDir dir;
  BurstVideo video{Path(dir, "roll.avi"), 130, {{4, 10}, {60, 70}, {110, 116}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
  const std::string folder = Path(dir, "clips");
  JobSettings job = ThresholdJob();
  job.beforeSeconds = 1.0;
  job.afterSeconds = 1.0;
  const FileResult result = Splice(video.path, folder, job);

  // Splices [5, 11), [61, 71), [111, 117), each widened by 25 frames.
  struct Want {
    const char* clip;
    int first, end;
  };
  // Names keep the splice's own start, not the widened one: KQZT_5.avi begins at frame 0. The last
  // two ranges overlap, so frames 86 to 95 belong to both clips.
  const Want wants[] = {{"KQZT_5.avi", 0, 36}, {"KQZT_61.avi", 36, 96}, {"KQZT_111.avi", 86, 130}};
  ASSERT_EQ(result.events.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(wants[i].clip);
    EXPECT_EQ(result.events[i].clipName, wants[i].clip);
    EXPECT_EQ(result.events[i].record.firstFrame, wants[i].first);
    EXPECT_EQ(result.events[i].record.clipEnd, wants[i].end);
    EXPECT_EQ(StripIndices(folder + "/" + wants[i].clip), Doubled(wants[i].first, wants[i].end));
  }
}

// Comparing packet bytes tells a copy from a re-encode that merely shows the same frames. Both
// lists are in file order, so clip packet i is matched with source packet firstPacket + i, even
// where B-frames make that differ from display order.
TEST(BatchFiles, CopiedClipsHoldTheSourcesOwnPacketsAndAudio) {
  // Intra-only: exactly the splice's frames. Long-GOP: from the key frame
  // before the splice (key frames every 12 frames: frame 12 for a start at 21).
  struct Case {
    const char* name;
    Codec codec;
    const char* clip;
    int firstPacket;
  };
  for (const Case c : {Case{"copy.avi", Codec::Mjpeg, "KQZT_21.avi", 21},
                       Case{"copy.mp4", Codec::H264BFrames, "KQZT_21.mp4", 12}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    BurstVideo video{Path(dir, c.name), 60, {{20, 30}}, c.codec, true};
    std::string error;
    ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
    const std::string folder = Path(dir, "clips");
    const FileResult result = Splice(video.path, folder, ThresholdJob(ClipOutput::Copy));
    EXPECT_EQ(result.status, FileResult::Status::Ok) << result.message;
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{c.clip});

    const std::vector<std::string> source = VideoPackets(video.path);
    const std::vector<std::string> clip = VideoPackets(folder + "/" + c.clip);
    ASSERT_GE(clip.size(), 10u);
    // Bounds the loop below, which would otherwise index past the end of source if the clip held
    // too many packets.
    ASSERT_LE(static_cast<std::size_t>(c.firstPacket) + clip.size(), source.size());
    for (std::size_t i = 0; i < clip.size(); ++i)
      ASSERT_TRUE(clip[i] == source[static_cast<std::size_t>(c.firstPacket) + i]) << "packet " << i;
    if (c.codec == Codec::Mjpeg) {
      EXPECT_EQ(clip.size(), 10u);
    } else {
      // Equal packets do not prove that the clip decodes from its start, so its frames are read
      // too. They begin at 12, nine before the splice, and must reach at least 30, the last frame
      // of [21, 31).
      const std::vector<int> frames = StripIndices(folder + "/" + c.clip);
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames.front(), 12);
      EXPECT_GE(frames.back(), 30);
    }
    EXPECT_TRUE(test::ProbeVideo(folder + "/" + c.clip).hasAudio);
  }
}

// Decode timestamps of one stream's packets, in file order, in seconds.
std::vector<double> PacketTimes(const std::string& path, AVMediaType type) {
  std::vector<double> times;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return times;
  video::media::AvInputPtr input(raw);
  if (avformat_find_stream_info(raw, nullptr) < 0) return times;
  const int wanted = av_find_best_stream(raw, type, -1, -1, nullptr, 0);
  video::media::AvPacketPtr packet(av_packet_alloc());
  while (av_read_frame(raw, packet.get()) >= 0) {
    if (packet->stream_index == wanted && packet->dts != AV_NOPTS_VALUE)
      times.push_back(static_cast<double>(packet->dts) * av_q2d(raw->streams[wanted]->time_base));
    av_packet_unref(packet.get());
  }
  return times;
}

// The source takes two steps: the burst video is written first, then FFmpeg adds a generated tone
// while copying the video, which leaves the bursts on their frames. The tone's 4 s match 100
// frames at 25 fps.
TEST(BatchFiles, CopiedClipsOfAnAviWithAc3AudioKeepEveryStreamInOrder) {
  QTemporaryDir dir;
  BurstVideo video{Path(dir, "picture.avi"), 100, {{20, 30}, {60, 70}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
  const std::string source = Path(dir, "ac3.avi");
  ASSERT_TRUE(test_support::RunFfmpeg({"-i", video.path, "-f", "lavfi", "-i", "sine=sample_rate=48000:duration=4",
                                       "-c:v", "copy", "-c:a", "ac3", "-shortest", source},
                                      &error))
      << error;
  const std::string folder = Path(dir, "clips");
  const FileResult result = Splice(source, folder, ThresholdJob(ClipOutput::Copy));
  EXPECT_EQ(result.status, Outcome::Complete) << result.message;
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"KQZT_21.avi", "KQZT_61.avi"}));
  for (const std::string& clip : FilesIn(folder)) {
    SCOPED_TRACE(clip);
    const std::string path = folder + "/" + clip;
    // FFmpeg's own reading says nothing about timestamps, or anything else.
    const test::ProgramRun check = test::RunProgram(
        "ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(path), "-f", "null", "-"}, 60000);
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_TRUE(check.err.isEmpty()) << check.err.toStdString();
    const std::vector<double> audio = PacketTimes(path, AVMEDIA_TYPE_AUDIO);
    // Guards front() and back() below. An AC-3 packet holds 1536 samples, 32 ms at 48 kHz, so 0.4
    // s needs about twelve, and the 0.07 s tolerance is a little over two packets.
    ASSERT_GT(audio.size(), 5u);
    for (std::size_t i = 1; i < audio.size(); ++i) ASSERT_LT(audio[i - 1], audio[i]) << "audio packet " << i;
    // The audio spans the clip's ten frames, as in the source.
    EXPECT_NEAR(audio.back() - audio.front(), 10 / 25.0, 0.07);
  }
}

// The cut is made by bytes, so the exact break is not known and frames is checked by bounds:
// beyond 31, so that the first splice is whole, and below 70, where the second burst would begin.
TEST(BatchFiles, TruncatedInputIsSplicedUpToTheBreakAndReported) {
  QTemporaryDir dir;
  BurstVideo video{Path(dir, "whole.avi"), 100, {{20, 30}, {70, 80}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
  const std::string cut = Path(dir, "cut.avi");
  {
    // The inner block closes both files, so the cut copy is flushed to disk before Splice opens
    // it.
    QFile whole(QString::fromStdString(video.path));
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    QFile part(QString::fromStdString(cut));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    part.write(whole.read(whole.size() * 55 / 100));
  }
  const std::string folder = Path(dir, "clips");
  const FileResult result = Splice(cut, folder, ThresholdJob());

  EXPECT_EQ(result.status, FileResult::Status::Truncated);
  EXPECT_FALSE(result.message.empty());
  EXPECT_GT(result.frames, 31);
  EXPECT_LT(result.frames, 70);
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"KQZT_21.avi"});
  EXPECT_EQ(StripIndices(folder + "/KQZT_21.avi"), Doubled(21, 31));

  // The JSON report says so beside the splices it found.
  const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(JsonReport({result}))).object();
  const QJsonObject file = report["files"].toArray().at(0).toObject();
  EXPECT_EQ(file["status"].toString(), "truncated");
  EXPECT_EQ(file["message"].toString().toStdString(), result.message);
  EXPECT_EQ(report["events"].toArray().at(0).toObject()["clip"].toString(), "KQZT_21.avi");
}

// Detection still runs and reports its event; the clip folder is not even created.
TEST(BatchFiles, ScanOnlyWritesNoClips) {
  QTemporaryDir dir;
  BurstVideo video{Path(dir, "scan.avi"), 60, {{20, 30}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
  const std::string folder = Path(dir, "clips");
  const FileResult result = Splice(video.path, folder, ThresholdJob(ClipOutput::None));
  EXPECT_EQ(result.events.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A burst at 20 starts the splice at 21, and for an AVI input both output modes name that clip
// KQZT_21.avi, which is the source itself. The job must fail, keep the source's bytes and leave no
// other file beside it.
TEST(BatchFiles, ARecordingWithAClipsNameIsNeverReplacedByThatClip) {
  // A clip spliced again into its own folder: its first splice would carry
  // its own name.
  QTemporaryDir dir;
  BurstVideo video{Path(dir, "KQZT_21.avi"), 60, {{20, 30}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
  const QByteArray before = [&] {
    QFile f(QString::fromStdString(video.path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }();
  for (const ClipOutput output : {ClipOutput::Reencode, ClipOutput::Copy}) {
    const FileResult result = Splice(video.path, dir.path().toStdString(), ThresholdJob(output));
    EXPECT_EQ(result.status, FileResult::Status::Failed);
    EXPECT_NE(result.message.find("is the recording being spliced"), std::string::npos) << result.message;
    QFile after(QString::fromStdString(video.path));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_TRUE(after.readAll() == before);
    EXPECT_EQ(FilesIn(dir.path().toStdString()), std::vector<std::string>{"KQZT_21.avi"});
  }
}

// The refusal follows the pre-roll asked for, 3600 x 25 = 90000 frames, although this recording
// has only 30. The message must name --copy, and the second run shows that mode accepting the same
// pre-roll.
TEST(BatchFiles, PreRollTooLargeToHoldIsRefusedBeforeAnythingIsWritten) {
  QTemporaryDir dir;
  BurstVideo video{Path(dir, "long.avi"), 30, {{10, 20}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
  const std::string folder = Path(dir, "clips");
  JobSettings job = ThresholdJob();
  job.beforeSeconds = 3600;  // 90000 decoded frames of 320 x 240: about 10 GB
  const FileResult result = Splice(video.path, folder, job);
  EXPECT_EQ(result.status, FileResult::Status::Failed);
  EXPECT_NE(result.message.find("--copy"), std::string::npos) << result.message;
  EXPECT_FALSE(std::filesystem::exists(folder));

  job.output = ClipOutput::Copy;  // a copy re-reads its pre-roll from the file
  EXPECT_EQ(Splice(video.path, folder, job).status, FileResult::Status::Ok);
}

}  // namespace
}  // namespace batch
