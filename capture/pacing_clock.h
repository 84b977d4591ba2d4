#pragma once
// The clock a source that makes its own frames paces them by: it tells the
// time and waits. Tests give one whose waits move its time at once, so that
// a source's pacing and its time-outs are checked without waiting.

#include <chrono>
#include <cstdint>
#include <thread>

#include "media/av_owned.h"
#include "capture/capture_clock.h"

namespace video::engine::capture {

class PacingClock {
 public:
  virtual ~PacingClock() = default;
  // Microseconds on the capture clock (NowUs): only differences count.
  virtual std::int64_t NowUs() const = 0;
  // Returns about durationUs later; at once for 0 or less.
  virtual void WaitUs(std::int64_t durationUs) = 0;
};

// The capture clock itself, waiting by sleeping. Stateless: one may be
// shared by any number of sources and threads.
class SteadyPacingClock final : public PacingClock {
 public:
  std::int64_t NowUs() const override { return capture::NowUs(); }
  void WaitUs(std::int64_t durationUs) override {
    if (durationUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(durationUs));
  }
};

}  // namespace video::engine::capture
