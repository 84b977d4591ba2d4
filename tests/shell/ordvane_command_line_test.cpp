// Ordvane's command line, run as a program without any display: help,
// version and mistakes are answered before a window could be needed.

#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QRegularExpression>

#include "tests/support/program_run.h"

namespace {

// Runs the program with the inherited environment less the variables that choose a display, so the
// result is the same on a desktop and on a build machine.
test::ProgramRun Ordvane(const QStringList& arguments) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // QT_QPA_PLATFORM goes too, because a value such as "offscreen" would let a window open without
  // a display and hide that one was asked for.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  return test::RunProgram(QStringLiteral(ORDVANE_PATH), arguments, 20000, env);
}

TEST(OrdvaneCommandLine, AnswersWithoutADisplay) {
  struct Case {
    QStringList arguments;
    bool succeeds;
    const char* outPattern;  // on standard output, or nullptr
    const char* errPattern;  // on standard error, or nullptr
  };
  const Case cases[] = {
      {{"--version"}, true, R"(^Ordvane \d+\.\d+\.\d+\s*$)", nullptr},
      {{"-v"}, true, R"(^Ordvane \d)", nullptr},
      {{"--help"}, true, R"(Usage: .*\[FILE\])", nullptr},
      {{"-h"}, true, R"(--version)", nullptr},
      {{"--bogus"}, false, nullptr, R"(Unknown option 'bogus')"},
      {{"-x", "clip.avi"}, false, nullptr, R"(Unknown option 'x')"},
      {{"one.avi", "two.avi"}, false, nullptr, R"(only one video file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const test::ProgramRun run = Ordvane(c.arguments);
    if (c.succeeds) {
      EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    } else {
      // Failure must be a positive exit code; a negative one does not pass either.
      EXPECT_GT(run.exitCode, 0);
    }
    // A null pattern leaves that stream unchecked; it does not demand that it be empty.
    if (c.outPattern) {
      EXPECT_TRUE(QRegularExpression(c.outPattern).match(run.out).hasMatch()) << run.out.toStdString();
    }
    if (c.errPattern) {
      EXPECT_TRUE(QRegularExpression(c.errPattern).match(run.err).hasMatch()) << run.err.toStdString();
    }
    // Qt names its platform plugin when it cannot start one, so these words show that a window
    // system was wanted.
    EXPECT_FALSE(run.err.contains("platform plugin")) << "a display was needed";
  }
}

}  // namespace
