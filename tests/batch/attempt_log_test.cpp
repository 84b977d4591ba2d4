// Inputs that bring the whole program down: the notes a crash leaves in the
// report folder, and what --resume makes of them.

#include <gtest/gtest.h>

#include <signal.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "batch/sharding/attempt_log.h"
#include "batch/batch_options.h"
#include "batch/sharding/input_report.h"
#include "batch/sharding/input_report_folder.h"
#include "batch/work_share.h"
#include "tests/batch/burst_video.h"

namespace batch {
namespace {

// A program that notes the input's attempt and then dies of the signal, as
// a crash in its splicing would.
void CrashWhileSplicing(const std::string& folder, const std::string& input, const std::string& stateKey,
                        int signal) {
  const pid_t child = fork();
  if (child == 0) {
    // The handler before is the default one, not a sanitizer's: the child
    // then dies of the signal, as an ordinary build does.
    std::signal(signal, SIG_DFL);
    AttemptLog log(folder);
    NoteFatalSignals();
    std::string error;
    if (!log.Started(input, stateKey, &error)) _exit(3);
    raise(signal);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The note written, the program still ends as it would have.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
}

TEST(AttemptLog, TellsHowEarlierAttemptsAtTheSameStateEnded) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  const std::string input = dir.filePath("cam.avi").toStdString();
  AttemptLog log(folder);
  struct Step {
    const char* what;
    const char* key;
    int signal;  // 0: the attempt reaches its report
    int unfinished;
    const char* repeated;  // part of repeatedEnd; "" when empty
  };
  const Step steps[] = {
      {"a first crash", "a", SIGSEGV, 1, ""},
      {"the same crash again", "a", SIGSEGV, 2, "signal 11 (Segmentation fault)"},
      {"then another way", "a", SIGABRT, 3, ""},
      {"a finished attempt forgets them", "a", 0, 0, ""},
      {"a crash at another state of the input", "b", SIGSEGV, 0, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.signal != 0) {
      CrashWhileSplicing(folder, input, step.key, step.signal);
    } else {
      std::string error;
      ASSERT_TRUE(log.Started(input, step.key, &error)) << error;
      log.Ended(input);
    }
    const EarlierAttempts earlier = log.Earlier(input, "a");
    EXPECT_EQ(earlier.unfinished, step.unfinished);
    if (*step.repeated == '\0') {
      EXPECT_TRUE(earlier.repeatedEnd.empty()) << earlier.repeatedEnd;
    } else {
      EXPECT_NE(earlier.repeatedEnd.find(step.repeated), std::string::npos) << earlier.repeatedEnd;
    }
  }
}

TEST(AttemptLog, ResumeRunsASuspectAloneFirstAndSkipsOneThatCrashedTwice) {
  QTemporaryDir dir;
  const std::string folder = dir.filePath("reports").toStdString();
  std::vector<std::string> inputs;
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
    inputs.push_back(dir.filePath(name).toStdString());
    std::string error;
    ASSERT_TRUE(test_support::WriteBurstVideo({inputs.back(), 30, {{10, 14}}}, &error)) << error;
  }
  BatchOptions options;
  options.inputs = inputs;
  options.reportFolder = folder;
  options.resume = true;
  options.job.output = ClipOutput::Copy;
  std::string error;
  ASSERT_TRUE(InputReportFolder(folder).Create(&error)) << error;
  auto key = [&](const std::string& input) { return AttemptStateKey(IdentityOf(input), JobFingerprint(options.job)); };
  CrashWhileSplicing(folder, inputs[1], key(inputs[1]), SIGSEGV);
  CrashWhileSplicing(folder, inputs[2], key(inputs[2]), SIGSEGV);
  CrashWhileSplicing(folder, inputs[2], key(inputs[2]), SIGSEGV);

  // What the crashes left half-written beside c.avi.
  const QString clips = dir.filePath("c");
  ASSERT_TRUE(QDir().mkpath(clips));
  for (const char* name : {"KQZT_12.avi.part", "notes.txt"}) {
    QFile file(QDir(clips).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  WorkShare share;
  ASSERT_TRUE(WorkShare::Plan(options, &share, &error)) << error;
  EXPECT_EQ(QDir(clips).entryList(QDir::Files), QStringList{"notes.txt"});
  EXPECT_EQ(share.Inputs(), (std::vector<std::string>{inputs[1], inputs[0]}));
  EXPECT_EQ(share.SuspectCount(), 1u);
  ASSERT_EQ(share.Skipped().size(), 1u);
  EXPECT_NE(share.Skipped()[0].find(inputs[2] + ": not tried again"), std::string::npos) << share.Skipped()[0];
  EXPECT_NE(share.Skipped()[0].find("Segmentation fault"), std::string::npos) << share.Skipped()[0];
  // Its report says so, for a merge.
  InputReport report;
  ASSERT_TRUE(ReadInputReport(InputReportFolder(folder).PathFor(inputs[2]), &report, &error)) << error;
  EXPECT_EQ(report.result.status, Outcome::Failed);
  const std::vector<FileResult> all = share.AllResults({FileResult{}, FileResult{}});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].status, Outcome::Failed);

  // The same input changed is another state: tried again.
  {
    QFile file(QString::fromStdString(inputs[2]));
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more");
  }
  WorkShare again;
  ASSERT_TRUE(WorkShare::Plan(options, &again, &error)) << error;
  EXPECT_TRUE(again.Skipped().empty());
  EXPECT_EQ(again.Inputs().size(), 3u);
}

}  // namespace
}  // namespace batch
