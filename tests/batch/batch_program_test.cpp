// The program as users run it: exit status, messages, files left behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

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

// The unreadable input comes first and the missing one last, so the good file's clip and report
// row show that a failure on either side does not stop the rest.
TEST(BatchProgram, AFileThatIsNotAVideoFailsByNameWhileTheOthersComplete) {
  QTemporaryDir dir;
  const QString good = dir.filePath("good.avi");
  const QString bad = dir.filePath("notes.avi");
  std::string error;
  ASSERT_TRUE(test_support::WriteBurstVideo({good.toStdString(), 60, {{20, 30}}}, &error)) << error;
  {
    QFile notes(bad);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    // The name ends in .avi like the others, so only the contents can make the opening fail.
    notes.write("shopping list: bread, milk\n");
  }
  const QString report = dir.filePath("report.csv");
  const test::ProgramRun outcome = RunProgram({"--drop-below", "2", "--quiet", "--report", report, bad, good,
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
  // Both numbers are one above the burst's own bounds: 20 becomes 21 and 30 becomes 31. The clip's
  // name carries the same 21.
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

}  // namespace
}  // namespace batch
