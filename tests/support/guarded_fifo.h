#pragma once
// A FIFO for tests of code that must refuse it without opening it. Opening a
// FIFO for writing waits for a reader; should the code under test do so
// anyway, a reader comes after `patience`, so that the test fails (see
// ReaderWasNeeded) instead of hanging.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace test {

class GuardedFifo {
 public:
  explicit GuardedFifo(std::string path, std::chrono::milliseconds patience = std::chrono::seconds(5))
      : path_(std::move(path)), made_(::mkfifo(path_.c_str(), 0600) == 0) {
    if (made_) guard_ = std::thread([this, patience] { Guard(patience); });
  }
  ~GuardedFifo() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (guard_.joinable()) guard_.join();
    ::unlink(path_.c_str());
  }
  GuardedFifo(const GuardedFifo&) = delete;
  GuardedFifo& operator=(const GuardedFifo&) = delete;

  bool Made() const { return made_; }
  const std::string& Path() const { return path_; }
  // True when something opened the FIFO for writing and had to be freed.
  bool ReaderWasNeeded() const {
    std::lock_guard lock(mutex_);
    return readerNeeded_;
  }

 private:
  void Guard(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, patience, [this] { return done_; })) return;
    readerNeeded_ = true;
    // A reader frees a writer waiting in open(); it stays until the end.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    wake_.wait(lock, [this] { return done_; });
    if (fd >= 0) ::close(fd);
  }

  std::string path_;
  bool made_ = false;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool readerNeeded_ = false;
  std::thread guard_;
};

}  // namespace test
