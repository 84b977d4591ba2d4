#pragma once
// Places captured pictures on the output's frame grid (one slot per 1/fps).
//
// A picture lands on the slot nearest its capture time. A picture that comes
// late (the machine was busy) and would share a slot with the one before
// takes the next free slot instead of being dropped, so a hiccup costs no
// frame; the recording then runs at most `maxLeadSlots` ahead of the capture
// clock, beyond which such a picture is dropped. A real gap in the capture
// (frames the device lost) stays a gap.

#include <cstdint>

namespace headless {

class FrameTimeline {
 public:
  explicit FrameTimeline(int framesPerSecond, int maxLeadSlots = 0);

  // The slot of a picture captured at captureUs (any monotonic microsecond
  // clock), counted from the first picture since the last Restart; -1 when
  // the picture is to be dropped.
  std::int64_t Place(std::int64_t captureUs);
  // The next picture is slot 0 again (a new connection, a new clock).
  void Restart() { started_ = false; }

  int FramesPerSecond() const { return framesPerSecond_; }
  // Microseconds from slot 0 to `slot`.
  std::int64_t SlotUs(std::int64_t slot) const;
  // Microseconds from slot 0 to a moment of the capture clock (sound, which
  // is not placed on slots); 0 before the first picture.
  std::int64_t SinceStartUs(std::int64_t captureUs) const { return started_ ? captureUs - firstUs_ : 0; }
  bool Started() const { return started_; }
  // Slots in a duration (rounded, at least 0).
  std::int64_t SlotsIn(double seconds) const;

 private:
  int framesPerSecond_;
  std::int64_t maxLeadSlots_;
  bool started_ = false;
  std::int64_t firstUs_ = 0;
  std::int64_t lastSlot_ = -1;
};

}  // namespace headless
