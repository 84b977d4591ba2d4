/*
 * Receives the blocked stop signals through a signalfd that the Qt event loop watches, and emits
 * Received for each one read from it.
 */
#include "recorder/stop_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

#include "platform/stop_signal_set.h"

namespace recorder {

void BlockStopSignals() {
  const sigset_t set = platform::StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  const sigset_t set = platform::StopSignalSet();
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) return;  // the signals then keep their default action
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::ReadSignal);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) close(fd_);
}

void StopSignals::ReadSignal() {
  signalfd_siginfo info{};
  // Reads until nothing is left, so one activation serves several waiting signals. The descriptor
  // must be non-blocking, or the last read would hang the GUI thread.
  while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    emit Received(static_cast<int>(info.ssi_signo));
}

}  // namespace recorder
