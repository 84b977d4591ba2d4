#pragma once
// The time of each frame from a stream's presentation timestamps, which may
// step back (recordings joined from segments, a camera that restarted): at
// such a step the clock goes on one frame after the frame before, so times
// follow the frame order and never decrease.
//
// A picture whose packet carried no pts is timed by the decoder's guess,
// which at a join is taken from the next recording's first packet; such a
// guess that steps back is not believed: the picture is the last of its
// recording, one frame after the one before it.

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>

namespace batch {

class FrameTimes {
 public:
  // fps: the stream's rate, for the length of the frame over a step.
  FrameTimes(AVRational timeBase, double fps);

  enum class Stamp {
    Stated,   // from the picture's own packet
    Guessed,  // the decoder's best effort, the packet having none
  };
  // Seconds from the first frame of the frame with this pts (stream time
  // base); frames come in presentation order, one call each.
  double Next(std::int64_t pts, Stamp stamp = Stamp::Stated);
  // The frame last given to Next came at or before the one before it.
  bool SteppedBack() const { return steppedBack_; }
  // The pts the frame last given to Next is taken to have: its own, or
  // for a guess not believed, one frame after the one before it.
  std::int64_t TakenPts() const { return last_ - offset_; }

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
