#include "headless/stop_on_signals.h"

#include <csignal>
#include <ctime>

#include "platform/stop_signal_set.h"

namespace headless {

StopOnSignals::StopOnSignals(std::atomic<bool>& stop) : stop_(stop) {
  const sigset_t set = platform::StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  watcher_ = std::thread([this, set] {
    // A time-out so that the destructor can end the thread without a signal.
    const timespec wait{0, 200'000'000};
    while (!quit_.load()) {
      const int signal = sigtimedwait(&set, nullptr, &wait);
      if (signal > 0) {
        received_.store(signal);
        stop_.store(true);
      }
    }
  });
}

StopOnSignals::~StopOnSignals() {
  quit_.store(true);
  watcher_.join();
}

}  // namespace headless
