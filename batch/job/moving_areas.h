#pragma once
// Where a detector saw motion, as boxes around the changed areas of its
// last mask, for people to see what moved: drawn on an event's pictures and
// listed in the report.

#include <opencv2/core.hpp>

#include <vector>

#include "batch/reports/moving_area.h"

namespace batch {


// The boxes of the connected areas of `changed` (CV_8UC1, non-zero where a
// pixel changed) at a picture `scale` times smaller than the source's:
// pieces a few pixels apart join first (a textured person changes in
// patches), areas smaller than minPixels (at the mask's size) are left out,
// and boxes that overlap or nearly touch merge into one. Largest first, at
// most maxAreas.
std::vector<MovingArea> MovingAreasOf(const cv::Mat& changed, int minPixels, int scale, int maxAreas = 16);

}  // namespace batch
