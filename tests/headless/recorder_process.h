#pragma once
// tamblet-record (or an ffmpeg server) run as a child process, with its
// standard error read line by line so that a test waits for what it says.

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <csignal>

namespace headless_test {

class ChildProcess {
 public:
  ChildProcess() {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setReadChannel(QProcess::StandardError);
  }
  ~ChildProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  bool Start(const QString& program, const QStringList& arguments) {
    process_.start(program, arguments);
    process_.closeWriteChannel();
    return process_.waitForStarted(5000);
  }
  // Waits until a line of standard error contains `text` (or the process
  // ends, or timeoutMs pass); true when it came.
  bool WaitForLine(const QString& text, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      while (process_.canReadLine() || (process_.state() == QProcess::NotRunning &&
                                         process_.bytesAvailable() > 0)) {
        const QString line = QString::fromUtf8(process_.readLine());
        said_ += line;
        if (line.contains(text)) return true;
      }
      const qint64 left = timeoutMs - clock.elapsed();
      if (left <= 0 || process_.state() == QProcess::NotRunning) return false;
      process_.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 200)));
    }
  }
  void Signal(int signalNumber) { ::kill(static_cast<pid_t>(process_.processId()), signalNumber); }
  // Waits for the end; the exit code, -1 after a crash or a kill.
  int Finish(int timeoutMs) {
    if (!process_.waitForFinished(timeoutMs)) return -2;
    said_ += QString::fromUtf8(process_.readAllStandardError());
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  const QString& Said() const { return said_; }
  QProcess& Process() { return process_; }

 private:
  QProcess process_;
  QString said_;
};

// The recordings in a folder, by name (which is by start time).
inline QStringList Recordings(const QString& folder) {
  return QDir(folder).entryList({"*.avi"}, QDir::Files, QDir::Name);
}

}  // namespace headless_test
