#pragma once
// The time of each frame from a stream's presentation timestamps, which may
// step back (recordings joined from segments, a camera that restarted): at
// such a step the clock goes on one frame after the frame before, so times
// follow the frame order and never decrease.

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>

namespace batch {

class FrameTimes {
 public:
  // fps: the stream's rate, for the length of the frame over a step.
  FrameTimes(AVRational timeBase, double fps);

  // Seconds from the first frame of the frame with this pts (stream time
  // base); frames come in presentation order, one call each.
  double Next(std::int64_t pts);
  // The frame last given to Next came at or before the one before it.
  bool SteppedBack() const { return steppedBack_; }

 private:
  AVRational timeBase_;
  std::int64_t frameTicks_;
  std::int64_t offset_ = 0;  // added to each pts since the last step
  std::int64_t first_ = 0;
  std::int64_t last_ = 0;    // the last frame's pts plus offset
  bool any_ = false;
  bool steppedBack_ = false;
};

}  // namespace batch
