#pragma once
// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the GUI thread, so a
// recorder stopped from a terminal or by the session ends through the event
// loop and its video control finalises the recording on destruction.
//
// BlockStopSignals() must run before any thread starts (before the
// QApplication), so that every thread inherits the blocked mask and the
// signals wait for the signalfd instead of killing the process.

#include <QObject>

class QSocketNotifier;

namespace recorder {

void BlockStopSignals();

class StopSignals : public QObject {
  Q_OBJECT
 public:
  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;

 signals:
  void Received(int signalNumber);

 private:
  void ReadSignal();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace recorder
