#pragma once
// The capture clock: a monotonic microsecond count that every source stamps
// its pictures with and the writer derives timestamps from.

#include <chrono>
#include <cstdint>

namespace video::engine::capture {

inline std::int64_t NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace video::engine::capture
