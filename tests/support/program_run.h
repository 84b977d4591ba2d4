#pragma once
// Runs one of our programs as a user would and collects what it said.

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

}  // namespace test
