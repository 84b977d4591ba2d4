#pragma once
// Runs one of our programs as a user would and collects what it said.
// Started with posix_spawn, not QProcess: Qt starts children with a
// vfork-like clone whose child runs on the parent thread's memory and calls
// through ThreadSanitizer's hooks as that thread, which leaves the thread's
// lock records wrong for the rest of the test program (races reported in
// properly locked code). posix_spawn's child never calls those hooks.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace test {

struct ProgramRun {
  bool finished = false;  // false: still running at the time-out (then killed)
  int exitCode = -1;      // -1 when it crashed or did not finish
  QString out;
  QString err;
};

ProgramRun RunProgram(const QString& program, const QStringList& arguments, int timeoutMs,
                      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// A port on 127.0.0.1 that nothing listens on just now, for a program or a
// test server to take (-1 when none could be found).
int FreeLoopbackPort();

}  // namespace test
