// The batch splicer's results depend on the file alone: the same frames,
// verdict, damaged count, events and peaks at any decoder thread count and
// on every run, damaged files included, and damage counts in every mode.

#include <gtest/gtest.h>
#include <sched.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "batch/job/file_job.h"
#include "tests/batch/broken_files.h"
#include "tests/batch/burst_video.h"
#include "tests/support/program_run.h"

namespace batch {
namespace {

using test_support::BurstVideo;
using Codec = test::SyntheticSpec::Codec;

// What a run says of one file, as text: compared whole, printed on failure.
std::string Summary(const FileResult& result) {
  std::ostringstream text;
  text << "status " << static_cast<int>(result.status) << ", " << result.frames << " frames, "
       << result.damagedFrames << " damaged, \"" << result.message << "\", events:";
  for (const ReportEvent& event : result.events)
    text << " [" << event.record.startFrame << ", " << event.record.endFrame << "] peak " << event.record.peakDelta;
  return text.str();
}

struct Mode {
  const char* name;
  ScanDecoding decoding;
  PictureMaking pictures;  // Thumbnails: the report's pictures, which take the grouped H.264 decoding away
};

FileResult ScanAt(const std::string& path, int decoderThreads, const Mode& mode) {
  JobSettings job;
  job.output = ClipOutput::None;
  job.decoderThreads = decoderThreads;
  job.detector.kind = DetectorKind::Scene;
  job.detector.decoding = mode.decoding;
  job.pictures = mode.pictures;
  FileProgress progress;
  const std::atomic<bool> cancel{false};
  return RunFileJob(path, {}, job, progress, cancel);
}

// Damaged recordings of each decoding route: MJPEG and MPEG-4 (decoders
// side by side), H.264 in Matroska and raw, cut off (frame threads), and a
// 960-wide H.264 MP4 (IDR groups side by side).
std::vector<std::string> DamagedSet(const QTemporaryDir& dir) {
  std::vector<std::string> set;
  std::string error;
  auto damage = [&](const std::string& whole, const char* name, std::vector<int> packets, int bytes) {
    const std::string damaged = dir.filePath(name).toStdString();
    EXPECT_TRUE(test_support::ScrambleVideoPackets(whole, damaged, packets, bytes, &error)) << error;
    set.push_back(damaged);
  };
  const std::vector<int> spread = {14, 23, 31, 47, 52, 66, 81};
  for (const auto& [codec, name] : {std::pair{Codec::Mjpeg, "mjpeg.avi"}, std::pair{Codec::Mpeg4, "mpeg4.avi"},
                                    std::pair{Codec::H264BFrames, "h264.mkv"}}) {
    BurstVideo video{dir.filePath(name).toStdString(), 100, {{40, 60}}, codec};
    EXPECT_TRUE(WriteBurstVideo(video, &error)) << error;
    damage(video.path, (std::string("damaged-") + name).c_str(), spread, 24);
  }
  const std::string raw = dir.filePath("whole.h264").toStdString();
  EXPECT_TRUE(test_support::RunFfmpeg({"-i", set[2], "-c", "copy", "-bsf:v", "h264_mp4toannexb", raw}, &error))
      << error;
  const std::string cut = dir.filePath("cut.h264").toStdString();
  EXPECT_TRUE(test_support::CutCopy(raw, cut, 0.7, &error)) << error;
  set.push_back(cut);
  const std::string wide = dir.filePath("wide.mp4").toStdString();
  EXPECT_TRUE(test_support::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=s=960x540:r=25:d=4", "-c:v", "libx264",
                                       "-preset", "veryfast", "-g", "25", "-bf", "3", wide},
                                      &error))
      << error;
  damage(wide, "damaged-wide.mp4", {12, 30, 44, 61, 77}, 64);
  return set;
}

TEST(RepeatableResults, DamagedFilesGiveTheSameResultsAtEveryThreadCountAndOnEveryRun) {
  QTemporaryDir dir;
  const std::vector<std::string> files = DamagedSet(dir);
  const Mode modes[] = {{"scan", ScanDecoding::Reduced, PictureMaking::None},
                        {"scan with pictures", ScanDecoding::Reduced, PictureMaking::Thumbnails},
                        {"exact", ScanDecoding::Exact, PictureMaking::None}};
  for (const std::string& file : files) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(file + ", " + mode.name);
      const std::string once = Summary(ScanAt(file, 1, mode));
      for (const int threads : {2, 16, 16}) EXPECT_EQ(Summary(ScanAt(file, threads, mode)), once) << threads << " threads";
    }
  }
}

// Corrupt data in six frames. MJPEG: each of them counts, in the scan
// (whose decoder scales its transform) as in --exact, though MJPEG marks no
// picture as damaged. MPEG-4: a scaled scan conceals nothing, so it counts
// the frames whose damage the decoder reports and says so; --exact counts
// those and the frames concealed without a report (one here).
TEST(RepeatableResults, DamageCountsInTheScanAsInTheExactDecode) {
  QTemporaryDir dir;
  std::string error;
  struct Case {
    Codec codec;
    const char* name;
    std::int64_t scanDamaged;
    std::int64_t exactDamaged;
  } cases[] = {{Codec::Mjpeg, "v.avi", 6, 6}, {Codec::Mpeg4, "m.avi", 5, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BurstVideo video{dir.filePath(c.name).toStdString(), 100, {{40, 60}}, c.codec};
    ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
    const std::string damaged = dir.filePath(QString("damaged-") + c.name).toStdString();
    ASSERT_TRUE(test_support::ScrambleVideoPackets(video.path, damaged, {12, 25, 41, 58, 73, 90}, 24, &error))
        << error;
    for (const ScanDecoding decoding : {ScanDecoding::Reduced, ScanDecoding::Exact}) {
      const bool exact = decoding == ScanDecoding::Exact;
      SCOPED_TRACE(exact ? "exact" : "scan");
      const FileResult result = ScanAt(damaged, 2, {"", decoding, PictureMaking::None});
      EXPECT_EQ(result.status, FileResult::Status::Damaged) << Summary(result);
      EXPECT_EQ(result.damagedFrames, exact ? c.exactDamaged : c.scanDamaged) << Summary(result);
      // The report says where its count may fall short, and only there.
      const bool countMayFallShort = result.message.find("--exact counts those too") != std::string::npos;
      EXPECT_EQ(countMayFallShort, !exact && c.codec == Codec::Mpeg4) << result.message;
    }
  }
}

// The program's own report on one core, and on four (or as many as the
// process may use) with one file at a time (its decoders take the four) and
// with a file a core, the cores given by its affinity: the same bytes every
// time.
TEST(RepeatableResults, TheProgramsReportIsTheSameOnOneCoreAndOnFour) {
  QTemporaryDir dir;
  const std::vector<std::string> files = DamagedSet(dir);
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mask)) allowed.push_back(cpu);
  auto cpus = [&](std::size_t count) {
    QStringList list;
    for (std::size_t i = 0; i < std::min(count, allowed.size()); ++i) list << QString::number(allowed[i]);
    return list.join(',');
  };
  int run = 0;
  auto report = [&](const QString& cores, QStringList options) {
    const QString path = dir.filePath(QString("report-%1.json").arg(run++));
    QStringList arguments{"-c", cores, ORDVANE_SPLICE_PROGRAM, "--detector", "scene", "--scan-only", "--quiet",
                          "--report", path};
    arguments << options;
    for (const std::string& file : files) arguments << QString::fromStdString(file);
    const test::ProgramRun ran = test::RunProgram("taskset", arguments, 120000);
    // 4: damaged files, spliced around the damage; 3 if the cut one counts as cut.
    EXPECT_TRUE(ran.exitCode == 3 || ran.exitCode == 4) << ran.exitCode << ran.err.toStdString();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
  };
  const QByteArray first = report(cpus(1), {});
  ASSERT_FALSE(first.isEmpty());
  EXPECT_EQ(report(cpus(1), {}), first);
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(report(cpus(4), {"--jobs", "1"}), first);
    EXPECT_EQ(report(cpus(4), {}), first);
  }
}

}  // namespace
}  // namespace batch
