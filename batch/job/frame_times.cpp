#include "batch/job/frame_times.h"

#include <algorithm>
#include <cmath>

namespace batch {

FrameTimes::FrameTimes(AVRational timeBase, double fps)
    : timeBase_(timeBase),
      frameTicks_(std::max<std::int64_t>(
          1, fps > 0.0 ? std::llround(1.0 / (fps * av_q2d(timeBase))) : 1)) {}

double FrameTimes::Next(std::int64_t pts, Stamp stamp) {
  std::int64_t continuous = pts + offset_;
  steppedBack_ = any_ && continuous <= last_;
  if (steppedBack_ && stamp == Stamp::Guessed) {
    steppedBack_ = false;
    continuous = last_ + frameTicks_;
  }
  if (steppedBack_) {
    offset_ += last_ + frameTicks_ - continuous;
    continuous = last_ + frameTicks_;
  }
  if (!any_) first_ = continuous;
  any_ = true;
  last_ = continuous;
  return static_cast<double>(continuous - first_) * av_q2d(timeBase_);
}

}  // namespace batch
