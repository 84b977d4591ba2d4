// The splicer's results when the world goes wrong: a full disk, a read-only
// clip folder, a failing report write, inputs that are no files, and a stop
// signal in the middle of a run. Every report row is a clip on disk or says
// why it is not; a report is whole or not there.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>

#include "batch/job/file_job.h"
#include "batch/reports/report_writer.h"
#include "tests/batch/burst_video.h"

namespace batch {
namespace {

using test_support::BurstVideo;
using test_support::Doubled;
using test_support::StripIndices;
namespace fs = std::filesystem;

// Shared by the runs inside this process, so the roomy and the small disk differ only in the space
// they offer.
JobSettings ThresholdJob() {
  JobSettings job;
  job.splice.dropMode = DropMode::Threshold;
  job.splice.dropValue = 2;
  return job;
}

// Runs one file to its end: the cancel flag is a constant false, and the progress is thrown away.
FileResult Splice(const std::string& input, const std::string& folder) {
  FileProgress progress;
  const std::atomic<bool> cancel{false};
  return RunFileJob(input, folder, ThresholdJob(), progress, cancel);
}

// A small file system of its own (root only; skipped elsewhere), gone at
// the end of the test.
class ScratchMount {
 public:
  // A refused mount is recorded, not thrown, and the test then skips itself. Its message prints
  // the errno left by mount(), so no call that could change errno belongs between the two. Declare
  // the mount after the QTemporaryDir: it is then unmounted first, and the folder can be removed.
  ScratchMount(const QString& where, long long bytes, unsigned long flags) : path_(where.toStdString()) {
    fs::create_directories(path_);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", flags, options.c_str()) == 0;
  }
  ~ScratchMount() {
    // Detaching works even while a file on the mount is still open, so a failed test does not
    // leave it behind.
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Fills the file system that holds folder to its last byte.
void FillUp(const std::string& folder) {
  // Unbuffered, so that each write reaches the file system and a full disk shows in its result at
  // once.
  QFile filler(QString::fromStdString(folder + "/filler"));
  if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return;
  // Large blocks fill most of the space quickly; single bytes then use up what is too small for a
  // block. Each loop ends when a write takes nothing or fails.
  const QByteArray block(4096, 'x');
  while (filler.write(block) > 0) {
  }
  const QByteArray byte(1, 'x');
  while (filler.write(byte) > 0) {
  }
}

// Every row names a clip that is on disk with exactly its frames, or says
// why it is not there; no temporary file is left.
void ExpectRowsMatchTheFolder(const FileResult& result, const std::string& folder) {
  // Collects the clips the rows promise, to be compared as a set with the folder: a missing clip
  // and a file without a row both make the sets differ.
  std::set<std::string> listed;
  for (const ReportEvent& event : result.events) {
    SCOPED_TRACE(event.record.startFrame);
    if (event.clipName.empty()) {
      EXPECT_FALSE(event.clipError.empty());
      // A failed clip must not leave a file under the name it would have had, which is worked out
      // again from its start frame.
      EXPECT_FALSE(fs::exists(folder + "/" + ClipFileName(event.record.startFrame, ClipOutput::Reencode, "")));
      continue;
    }
    EXPECT_TRUE(event.clipError.empty()) << event.clipError;
    listed.insert(event.clipName);
    EXPECT_EQ(StripIndices(folder + "/" + event.clipName),
              Doubled(static_cast<int>(event.record.firstFrame), static_cast<int>(event.record.clipEnd)));
  }
  // The iterator also gives hidden names, so a leftover temporary file fails the comparison. Only
  // the file made by FillUp is left out.
  std::set<std::string> onDisk;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename() != "filler") onDisk.insert(entry.path().filename().string());
  EXPECT_EQ(onDisk, listed);
}

// A file that cannot be opened reads as empty, so a missing report shows up as a mismatch and not
// as a crash.
std::string ReadAll(const std::string& path) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

TEST(BatchFaults, AFullDiskKeepsTheClipsThatFitAndTheReportIsWholeOrAbsent) {
  QTemporaryDir dir;
  BurstVideo video{dir.filePath("long.avi").toStdString(), 200, {{10, 30}, {50, 70}, {90, 110}, {130, 150}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
  // Room for about two and a half of its clips.
  const std::string roomy = dir.filePath("roomy").toStdString();
  // A first run with enough room measures a real clip, so the size of the small disk follows the
  // encoder and is not a fixed guess.
  const FileResult everything = Splice(video.path, roomy);
  ASSERT_EQ(everything.events.size(), 4u);
  const auto clipBytes = static_cast<long long>(fs::file_size(roomy + "/" + everything.events[0].clipName));
  // With clips of 40,000 bytes the disk gets 100,000: two take 80,000 and a third no longer fits.
  // Multiplying before dividing keeps the half, as 5 / 2 alone would be 2.
  ScratchMount disk(dir.filePath("small"), clipBytes * 5 / 2, 0);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);

  const std::string folder = disk.Path() + "/clips";
  const FileResult result = Splice(video.path, folder);
  EXPECT_EQ(result.status, Outcome::Failed);
  EXPECT_NE(result.message.find("the disk is full"), std::string::npos) << result.message;
  // All four events keep their rows although the job failed. Only the first and last clips are
  // checked by position, which leaves open exactly where the space runs out.
  ASSERT_EQ(result.events.size(), 4u);
  EXPECT_FALSE(result.events[0].clipName.empty());
  EXPECT_TRUE(result.events[3].clipName.empty());
  ExpectRowsMatchTheFolder(result, folder);

  // A report that fits is whole; once not a byte is left it is not written,
  // and the older one stays as it was.
  const std::string report = disk.Path() + "/report.csv";
  // The report goes to the same disk, so a clip that failed must have given back the space it had
  // taken.
  ASSERT_TRUE(WriteReport(report, {result}, &error)) << error;
  EXPECT_EQ(ReadAll(report), CsvReport({result}));
  FillUp(disk.Path());
  // The new name makes the second report differ from the first, so an overwritten file could not
  // pass for the older one.
  FileResult later = result;
  later.file = "later.avi";
  EXPECT_FALSE(WriteReport(report, {later}, &error));
  EXPECT_NE(error.find("No space left"), std::string::npos) << error;
  EXPECT_EQ(ReadAll(report), CsvReport({result}));
  // A hidden file left on the disk counts as an unfinished report that was not cleaned up.
  for (const auto& entry : fs::directory_iterator(disk.Path()))
    EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
}

// The failures come from replaced write and sync calls, so this test needs neither a full disk nor
// the right to mount one.
TEST(BatchFaults, AReportWriteThatFailsLeavesNoReport) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("report.json").toStdString();
  FileResult result;
  result.file = "cam.avi";
  result.frames = 10;
  struct Case {
    const char* name;
    ReportFileCalls calls;
  };
  const ReportFileCalls system = SystemFileCalls();
  // The second case returns 0, which is no error and no progress: a loop that looked only for -1
  // would never end.
  const Case cases[] = {
      {"disk full after 100 bytes",
       {[system](int fd, const void* bytes, std::size_t count) -> ssize_t {
          // The file position tells how much was written so far. The first call takes at most 100
          // bytes; the next finds the position at 100 and fails, so the report must be longer than
          // that for the case to work.
          if (lseek(fd, 0, SEEK_CUR) >= 100) {
            errno = ENOSPC;
            return -1;
          }
          return system.write(fd, bytes, std::min<std::size_t>(count, 100));
        },
        system.sync}},
      {"a write that takes nothing", {[](int, const void*, std::size_t) -> ssize_t { return 0; }, system.sync}},
      {"sync fails",
       {system.write, [](int) {
          // Every byte was accepted before this point; the error appears only at the sync, and the
          // report must still not be left in the folder.
          errno = EIO;
          return -1;
        }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(WriteReport(path, {result}, &error, c.calls));
    EXPECT_NE(error.find("was not written"), std::string::npos) << error;
    // Hidden entries count too, so a temporary file would be noticed. An empty folder after each
    // case also lets the next one start afresh with the same path.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }
  std::string error;
  // Here the real calls run: a missing folder is reported as an error and not created.
  EXPECT_FALSE(WriteReport(dir.filePath("no/such/folder/report.csv").toStdString(), {result}, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// A missing or malformed file gives an empty object; lookups in it yield undefined values, so the
// expectations fail without a crash.
QJsonObject JsonFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// A clip folder on a read-only file system is refused before the scan, with
// the reason; a disk that fails during the run is the full-disk test's.
TEST(BatchFaults, AReadOnlyClipFolderIsRefusedBeforeTheScanAndSaysWhy) {
  QTemporaryDir dir;
  BurstVideo video{dir.filePath("cam.avi").toStdString(), 60, {{10, 20}, {30, 40}}};
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(video, &error)) << error;
  ScratchMount readOnly(dir.filePath("ro"), 1 << 20, MS_RDONLY);
  if (!readOnly.Mounted()) GTEST_SKIP() << "cannot mount a read-only file system here: " << std::strerror(errno);

  const QString report = dir.filePath("report.json");
  for (const QString& into : {QString::fromStdString(readOnly.Path()), QString::fromStdString(readOnly.Path()) + "/cam"}) {
    SCOPED_TRACE(into.toStdString());
    QProcess program;
    program.start(ORDVANE_SPLICE_PROGRAM,
                  {"--detector", "editor", "--drop-below", "2", "--quiet", "--into", into, "--report", report, QString::fromStdString(video.path)});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_TRUE(QString::fromLocal8Bit(program.readAllStandardError()).contains("Read-only file system"));
    EXPECT_FALSE(QFile::exists(report));
    EXPECT_TRUE(fs::is_empty(readOnly.Path()));
  }
}

TEST(BatchFaults, InputsThatAreNoFilesAreRefusedWithoutWaitingOnThem) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("camera.pipe");
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  struct Case {
    QString input;
    const char* says;
  };
  // Reading /dev/zero never comes to an end and a folder has no bytes to read, so each input has
  // to be recognised by its kind, and the message must name that kind.
  const Case cases[] = {
      {fifo, "is a named pipe"},
      {"/dev/zero", "is a device"},
      {dir.path(), "is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.toStdString());
    QProcess program;
    program.start(ORDVANE_SPLICE_PROGRAM, {"--quiet", "--scan-only", "--report", dir.filePath("r.csv"), c.input});
    // Nobody writes to the pipe: opening it would wait for ever.
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(QString::fromLocal8Bit(program.readAllStandardError()).contains(c.says));
  }
}

TEST(BatchFaults, StopSignalEndsTheRunAtOnceKeepingFinishedClipsAndATruthfulReport) {
  QTemporaryDir dir;
  BurstVideo first{dir.filePath("first.avi").toStdString(), 60, {{10, 20}, {30, 40}}};
  BurstVideo longer{dir.filePath("long.avi").toStdString(), 1500, {}};
  for (int from = 10; from + 10 < longer.frameCount; from += 30) longer.bursts.push_back({from, from + 10});
  std::string error;
  ASSERT_TRUE(WriteBurstVideo(first, &error)) << error;
  ASSERT_TRUE(WriteBurstVideo(longer, &error)) << error;
  QStringList inputs{QString::fromStdString(first.path), dir.filePath("camera.pipe")};
  ASSERT_EQ(mkfifo(inputs.back().toLocal8Bit().constData(), 0600), 0);
  // The same recording under other names: a run far longer than the wait.
  constexpr int kLinks = 30;
  for (int n = 0; n < kLinks; ++n) {
    const QString name = dir.filePath(QString("long%1.avi").arg(n));
    ASSERT_EQ(link(longer.path.c_str(), name.toLocal8Bit().constData()), 0);
    inputs << name;
  }
  const QString clips = dir.filePath("clips");
  const QString report = dir.filePath("report.json");
  QProcess program;
  program.start(ORDVANE_SPLICE_PROGRAM,
                QStringList{"--detector", "editor", "--drop-below", "2", "--jobs", "1", "--into", clips, "--report", report} + inputs);
  ASSERT_TRUE(program.waitForStarted());
  // The first file's outcome line: its clips are done, the long ones are running.
  program.setReadChannel(QProcess::StandardError);
  QByteArray said;
  while (!said.contains("first.avi  complete") && program.waitForReadyRead(60000)) said += program.readAll();
  ASSERT_TRUE(said.contains("first.avi  complete")) << said.toStdString();

  QElapsedTimer stopping;
  stopping.start();
  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  ASSERT_TRUE(program.waitForFinished(10000));
  // At once: far sooner than the thirty long recordings left would take,
  // with room for a machine busy with other tests.
  EXPECT_LT(stopping.elapsed(), 5000);
  EXPECT_EQ(program.exitCode(), 130);

  const QJsonObject json = JsonFile(report);
  const QJsonArray files = json["files"].toArray();
  ASSERT_EQ(files.size(), 2 + kLinks);
  EXPECT_EQ(files[0].toObject()["status"].toString(), "complete");
  EXPECT_TRUE(files[1].toObject()["message"].toString().contains("is a named pipe"));
  // The outcome lines come a quarter of a second apart, so a fast machine
  // may end another recording before the stop: it keeps its outcome, whole.
  // The rest are failed, far more than any machine ends in that time.
  int stopped = 0;
  for (int i = 2; i < files.size(); ++i) {
    const QJsonObject file = files[i].toObject();
    if (file["status"].toString() == "complete") {
      EXPECT_EQ(file["frames"].toInt(), longer.frameCount) << file["file"].toString().toStdString();
      continue;
    }
    EXPECT_EQ(file["status"].toString(), "failed") << file["file"].toString().toStdString();
    ++stopped;
  }
  EXPECT_GE(stopped, kLinks - 5);
  std::set<std::string> listed;
  for (const QJsonValue& value : json["events"].toArray()) {
    const QJsonObject event = value.toObject();
    if (event.contains("clip")) {
      const QString folder = QFileInfo(event["file"].toString()).completeBaseName();
      listed.insert((folder + "/" + event["clip"].toString()).toStdString());
    } else {
      EXPECT_TRUE(event["clip_error"].toString().contains("stopped")) << event["clip_error"].toString().toStdString();
    }
  }
  std::set<std::string> onDisk;
  for (const auto& entry : fs::recursive_directory_iterator(clips.toStdString()))
    if (entry.is_regular_file()) onDisk.insert(fs::relative(entry.path(), clips.toStdString()).string());
  EXPECT_EQ(onDisk, listed);
  EXPECT_TRUE(listed.count("first/KQZT_11.avi"));
  EXPECT_TRUE(listed.count("first/KQZT_31.avi"));
}

}  // namespace
}  // namespace batch
