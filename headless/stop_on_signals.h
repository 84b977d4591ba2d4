#pragma once
// Turns SIGINT, SIGTERM and SIGHUP into a stop request: a flag the recorder
// polls. Construct it first in main, before any other thread starts, so that
// every thread inherits the blocked signals and only the watcher takes them.

#include <atomic>
#include <thread>

namespace headless {

class StopOnSignals {
 public:
  explicit StopOnSignals(std::atomic<bool>& stop);
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

  // The signal that asked to stop; 0 while none has.
  int Received() const { return received_.load(); }

 private:
  std::atomic<bool>& stop_;
  std::atomic<bool> quit_{false};
  std::atomic<int> received_{0};
  std::thread watcher_;
};

}  // namespace headless
