#pragma once
// What the recorder tells its user. On a terminal: a progress line that is
// rewritten every second, with messages on lines of their own. Otherwise (a
// service, output to a file): each message as a time-stamped line, and a
// plain status line once a minute. Passwords in URLs are never printed
// (shown as ***).

#include <QDateTime>
#include <QString>
#include <cstdio>

namespace headless {

enum class StatusStyle { Terminal, Log };

class StatusLog {
 public:
  StatusLog(std::FILE* out, StatusStyle style) : out_(out), style_(style) {}
  ~StatusLog();

  // Something happened (a file opened or finished, a source lost, ...).
  void Message(const QDateTime& now, const QString& text);
  // The state now; printed when its turn has come (each second on a
  // terminal, each minute in a log).
  void Progress(const QDateTime& now, const QString& state);

 private:
  void ClearProgress();

  std::FILE* out_;
  StatusStyle style_;
  QDateTime lastProgress_;
  bool progressShown_ = false;
};

}  // namespace headless
