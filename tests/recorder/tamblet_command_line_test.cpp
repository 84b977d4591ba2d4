// The program itself, started as a user starts it: help, version and
// mistakes on the command line end at once and never open a window.
#include <gtest/gtest.h>

#include <QProcess>

namespace {

TEST(TambletCommandLine, AnswersOrRefusesWithoutOpeningAWindow) {
  const struct {
    QStringList arguments;
    int exitCode;
    const char* outText;  // expected in stdout
    const char* errText;  // expected in stderr
  } cases[] = {
      {{"--help"}, 0, "Usage: Tamblet [options]", ""},
      {{"-h"}, 0, "--version", ""},
      {{"--version"}, 0, "Tamblet ", ""},
      {{"--bogus"}, 2, "", "Unknown option 'bogus'"},
      {{"-x"}, 2, "", "Unknown option 'x'"},
      {{"take.avi"}, 2, "", "takes no file names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    QProcess program;
    // With a display-less platform a window would keep the program running;
    // the time-out below then fails the case.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    program.start(TAMBLET_PATH, c.arguments);
    ASSERT_TRUE(program.waitForStarted(5000));
    if (!program.waitForFinished(10000)) {
      program.kill();
      program.waitForFinished();
      FAIL() << "still running: it opened its window";
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.exitCode);
    EXPECT_TRUE(QString::fromLocal8Bit(program.readAllStandardOutput()).contains(c.outText));
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_TRUE(errors.contains(c.errText)) << errors.toStdString();
  }
}

TEST(TambletCommandLine, AStopSignalEndsTheProgramCleanly) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  program.setProcessEnvironment(environment);
  program.start(TAMBLET_PATH, {});
  ASSERT_TRUE(program.waitForStarted(5000));
  EXPECT_FALSE(program.waitForFinished(1500)) << "the window did not stay open";
  program.terminate();  // SIGTERM
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
