// The program as users run it: exit status, messages, files left behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "batch/sharding/input_report_folder.h"
#include "tests/batch/broken_files.h"
#include "tests/batch/burst_video.h"
#include "tests/support/program_run.h"

namespace batch {
namespace {

// Each call is a fresh run of the built program, limited to 120000 ms, so two calls in a test
// share nothing but the files on disk.
test::ProgramRun RunProgram(const QStringList& arguments) {
  return test::RunProgram(ORDVANE_SPLICE_PROGRAM, arguments, 120000);
}

TEST(BatchProgram, AFileThatIsNotAVideoFailsByNameWhileTheOthersComplete) {
  QTemporaryDir dir;
  const QString good = dir.filePath("good.avi");
  const QString bad = dir.filePath("notes.avi");
  std::string error;
  ASSERT_TRUE(test_support::WriteBurstVideo({good.toStdString(), 60, {{20, 30}}}, &error)) << error;
  {
    QFile notes(bad);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("shopping list: bread, milk\n");
  }
  const QString report = dir.filePath("report.csv");
  const test::ProgramRun outcome = RunProgram({"--detector", "editor", "--drop-below", "2", "--quiet", "--report", report, bad, good,
                                      dir.filePath("missing.avi")});

  EXPECT_EQ(outcome.exitCode, 1) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.err.contains("notes.avi: failed: cannot open: Invalid data")) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.err.contains("missing.avi: failed: cannot open: No such file")) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.out.isEmpty());  // --quiet
  // Several inputs without --into: a folder beside each, named after it.
  EXPECT_EQ(QDir(dir.filePath("good")).entryList(QDir::Files), QStringList{"KQZT_21.avi"});
  QFile csv(report);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(csv.readAll());
  EXPECT_TRUE(text.contains(good + ",21,31,")) << text.toStdString();
  // The failed files are in it too, with why.
  EXPECT_TRUE(text.contains(bad + ",,,,,,,,,,failed,cannot open: Invalid data")) << text.toStdString();
}

// The status follows the gravest outcome, not the largest number: a damaged input gives 4, a
// truncated one beside it 3, and a failed one beside a truncated one 1. The line looked for
// belongs to the last input of each row, the one that decides.
TEST(BatchProgram, ExitStatusAndProgressLinesFollowEachInputsOutcome) {
  QTemporaryDir dir;
  const QString good = dir.filePath("good.avi");
  std::string error;
  ASSERT_TRUE(test_support::WriteBurstVideo({good.toStdString(), 60, {{20, 30}}}, &error)) << error;
  const QString damaged = dir.filePath("damaged.avi");
  const QString cut = dir.filePath("cut.avi");
  // In Motion JPEG, the default codec here, each packet is a picture of its own, so two zeroed
  // packets cost exactly the 2 frames of 60 in the table.
  ASSERT_TRUE(test_support::ZeroVideoPackets(good.toStdString(), damaged.toStdString(), {5, 6}, &error)) << error;
  ASSERT_TRUE(test_support::CutCopy(good.toStdString(), cut.toStdString(), 0.5, &error)) << error;
  struct Case {
    QStringList inputs;
    int exitCode;
    const char* progressLine;
  };
  const Case cases[] = {
      {{good}, 0, "good.avi  complete, 60 frames"},
      {{good, damaged}, 4, "damaged.avi  damaged: 2 of 60 frames could not be decoded"},
      {{damaged, cut}, 3, "cut.avi  truncated: the file breaks off"},
      {{cut, dir.filePath("gone.avi")}, 1, "gone.avi  failed: cannot open: No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs.join(' ').toStdString());
    // --quiet is left out because the progress lines are what is checked.
    const test::ProgramRun run = RunProgram(QStringList{"--scan-only", "--report", dir.filePath("r.csv")} + c.inputs);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(c.progressLine)) << run.err.toStdString();
  }
}

TEST(BatchProgram, UsageErrorsHelpAndVersion) {
  EXPECT_EQ(RunProgram({"--help"}).exitCode, 0);
  EXPECT_TRUE(RunProgram({"--help"}).out.contains("--drop-below"));
  EXPECT_TRUE(RunProgram({"--version"}).out.startsWith("ordvane-splice "));
  // x.avi is not created here, yet the status is 2 and not the 1 of a file that cannot be opened:
  // the value is refused first.
  const test::ProgramRun badRange = RunProgram({"--trigger", "300", "x.avi"});
  EXPECT_EQ(badRange.exitCode, 2);
  EXPECT_TRUE(badRange.err.contains("--trigger takes a whole number from 0 to 255")) << badRange.err.toStdString();
  EXPECT_EQ(RunProgram({}).exitCode, 2);
}

// Where the results cannot go is said before a single frame is read.
TEST(BatchProgram, AReportOrFolderThatCannotBeWrittenIsRefusedBeforeTheScan) {
  QTemporaryDir dir;
  const QString video = dir.filePath("cam.avi");
  std::string error;
  ASSERT_TRUE(test_support::WriteBurstVideo({video.toStdString(), 30, {{10, 20}}}, &error)) << error;
  const QString pipe = dir.filePath("pipe.csv");
  ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
  const QString file = dir.filePath("plain.txt");
  QFile plain(file);
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  const struct {
    QStringList arguments;
    const char* says;
  } cases[] = {
      {{"--scan-only", "--report", file + "/r.csv"}, "is not a folder"},
      {{"--scan-only", "--report", pipe}, "is a named pipe"},
      {{"--scan-only", "--report", dir.filePath("r.csv"), "--report", file + "/r.json"}, "plain.txt"},
      {{"--scan-only", "--report-dir", file + "/reports"}, "is not a folder"},
      {{"--into", file + "/clips"}, "is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const test::ProgramRun run = RunProgram(c.arguments + QStringList{video});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("complete")) << "scanned first: " << run.err.toStdString();
  }
}

TEST(BatchProgram, EventProgramsRunOncePerEventFound) {
  QTemporaryDir dir;
  const QString video = dir.filePath("cam.avi");
  std::string error;
  ASSERT_TRUE(test_support::WriteBurstVideo({video.toStdString(), 60, {{10, 20}, {35, 45}}}, &error)) << error;
  const QString script = dir.filePath("hook.sh");
  const QString log = dir.filePath("hook.log");
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("echo \"$TAMBLET_EVENT $TAMBLET_START_FRAME $TAMBLET_CAMERA\" >> \"$1\"\n");
  file.close();
  const QString hook = "/bin/sh " + script + " " + log;
  const test::ProgramRun run = RunProgram({"--scan-only", "--detector", "editor", "--drop-below", "2", "--quiet", "--report",
                                           dir.filePath("r.csv"), "--on-event-start", hook, "--on-event-end", hook,
                                           video});
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  QFile ran(log);
  ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(ran.readAll()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << lines.join('\n').toStdString();
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(lines[i].startsWith(i % 2 == 0 ? "start " : "end ")) << lines[i].toStdString();
    EXPECT_TRUE(lines[i].endsWith(" " + video)) << lines[i].toStdString();
  }
  EXPECT_EQ(lines[0].section(' ', 1, 1), lines[1].section(' ', 1, 1));
  EXPECT_NE(lines[0].section(' ', 1, 1), lines[2].section(' ', 1, 1));
}

TEST(BatchProgram, EveryReportGivenIsWritten) {
  QTemporaryDir dir;
  const QString video = dir.filePath("cam.avi");
  std::string error;
  ASSERT_TRUE(test_support::WriteBurstVideo({video.toStdString(), 60, {{20, 30}}}, &error)) << error;
  const QStringList reports{dir.filePath("r.csv"), dir.filePath("r.json"), dir.filePath("r.html")};
  const test::ProgramRun run = RunProgram({"--scan-only", "--detector", "editor", "--drop-below", "2", "--report", reports[0], "--report",
                                           reports[1], "--report", reports[2], video});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  for (const QString& report : reports) {
    QFile file(report);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll().contains("cam.avi")) << report.toStdString();
  }
}

// Named pipes where a file is read whole would block the program for ever.
TEST(BatchProgram, NamedPipesAsMaskOrInTheReportFolderAreNotOpened) {
  QTemporaryDir dir;
  const QString video = dir.filePath("cam.avi");
  std::string error;
  ASSERT_TRUE(test_support::WriteBurstVideo({video.toStdString(), 60, {{20, 30}}}, &error)) << error;
  const QString pipe = dir.filePath("mask.png");
  ASSERT_EQ(mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
  const test::ProgramRun masked =
      test::RunProgram(ORDVANE_SPLICE_PROGRAM, {"--detector", "scene", "--mask", pipe, video}, 20000);
  EXPECT_TRUE(masked.finished);
  EXPECT_EQ(masked.exitCode, 2);
  EXPECT_TRUE(masked.err.contains("is a named pipe")) << masked.err.toStdString();

  const QString reports = dir.filePath("reports");
  ASSERT_TRUE(QDir().mkpath(reports));
  const std::string reportPath = InputReportFolder(reports.toStdString()).PathFor(video.toStdString());
  ASSERT_EQ(mkfifo(reportPath.c_str(), 0600), 0);
  const test::ProgramRun resumed = test::RunProgram(
      ORDVANE_SPLICE_PROGRAM, {"--scan-only", "--report-dir", reports, "--resume", "--quiet", video}, 20000);
  EXPECT_TRUE(resumed.finished);
  // Spliced again, its report written in the pipe's place.
  EXPECT_EQ(resumed.exitCode, 0) << resumed.err.toStdString();
  struct stat info {};
  EXPECT_TRUE(stat(reportPath.c_str(), &info) == 0 && S_ISREG(info.st_mode));
}

}  // namespace
}  // namespace batch
