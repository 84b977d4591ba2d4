#pragma once
// What the report shows of each kept event beyond its numbers: where its
// measure peaked, and small pictures of its first, peak and last frame.

#include <cstdint>
#include <string>
#include <vector>

#include "batch/reports/moving_area.h"

namespace batch {

struct EventPictures {
  std::int64_t peakFrame = 0;
  float peakMeasure = 0.0f;
  // Where the picture moved at the peak, in source pixels (the scene
  // detector's areas; none from the editor's detector).
  std::vector<MovingArea> areas;
  // JPEG files' bytes, empty when not made or not convertible. The peak
  // pictures have the moving areas boxed.
  std::string firstJpeg;
  std::string peakJpeg;
  std::string lastJpeg;
  std::string peakLargeJpeg;  // the peak at up to kLargeWidth pixels wide
};

}  // namespace batch
