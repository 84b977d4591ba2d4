#pragma once
// Shows how far a run has come: on a terminal, a bar per running file and
// one for the whole run, redrawn in place, with frames per second and time
// left; on anything else, a plain line per running file now and then;
// nothing when silent. Each file's outcome (complete, truncated, damaged,
// failed) gets a line of its own once it is known. Draws from its own
// thread.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "batch/job/file_job.h"

namespace batch {

class ProgressDisplay {
 public:
  enum class Style { Bars, Lines, Silent };

  ProgressDisplay(Style style, std::vector<std::string> names,
                  const std::vector<std::unique_ptr<FileProgress>>& progress, std::FILE* out);
  ~ProgressDisplay();  // Stop()

  void Start();
  // Draws the last state and clears the bars; safe to call twice.
  void Stop();

  // "1:02:03" or "2:03"; "?" when unknown (negative).
  static std::string Clock(double seconds);
  // "[#####-----]" of width characters for fraction 0..1.
  static std::string Bar(double fraction, int width);

 private:
  using Clock_ = std::chrono::steady_clock;
  struct Watch {
    bool seen = false;
    Clock_::time_point since;
    bool reported = false;  // the outcome line was written
  };
  void Loop();
  void Draw(bool last);
  std::string FileLine(std::size_t i, Clock_::time_point now);

  Style style_;
  std::vector<std::string> names_;
  const std::vector<std::unique_ptr<FileProgress>>& progress_;
  std::FILE* out_;
  std::vector<Watch> watches_;
  Clock_::time_point start_;
  Clock_::time_point lastLines_;
  int drawnLines_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace batch
