#pragma once
// Where a detector saw motion, as a box for people to see what moved: drawn
// on an event's pictures and listed in the report.

namespace batch {

// A box in the source picture's pixels.
struct MovingArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const MovingArea&) const = default;
};

}  // namespace batch
