/*
 * Turns capture times into slot numbers that strictly rise until the next restart, even when
 * capture times bunch up.
 */
#include "headless/frame_timeline.h"

#include <algorithm>
#include <cmath>

namespace headless {

FrameTimeline::FrameTimeline(int framesPerSecond, int maxLeadSlots)
    : framesPerSecond_(std::max(1, framesPerSecond)),
      maxLeadSlots_(maxLeadSlots > 0 ? maxLeadSlots : std::max(1, framesPerSecond)) {}

std::int64_t FrameTimeline::Place(std::int64_t captureUs) {
  if (!started_) {
    started_ = true;
    firstUs_ = captureUs;
    lastSlot_ = 0;
    return 0;
  }
  const double exact = static_cast<double>(captureUs - firstUs_) * framesPerSecond_ / 1e6;
  const std::int64_t nearest = std::llround(exact);
  if (nearest > lastSlot_) return lastSlot_ = nearest;
  // At 25 fps with a lead of 25 and slot 30 used last, a picture at 5.5 is dropped (31 - 5.5 =
  // 25.5) and one at 6 takes slot 31. A drop leaves lastSlot_ as it was.
  if (static_cast<double>(lastSlot_ + 1) - exact > static_cast<double>(maxLeadSlots_)) return -1;
  return ++lastSlot_;
}

std::int64_t FrameTimeline::SlotUs(std::int64_t slot) const {
  return std::llround(static_cast<double>(slot) * 1e6 / framesPerSecond_);
}

std::int64_t FrameTimeline::SlotsIn(double seconds) const {
  return std::max<std::int64_t>(0, std::llround(seconds * framesPerSecond_));
}

}  // namespace headless
