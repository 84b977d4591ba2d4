#pragma once
// The motion delta of each frame, computed as the editor computes it (motion
// image against the previous grey frame, sum over the whole image, square
// root / 10 rounded) but in one pass over the pixels and without an image
// buffer in between. The result is bit for bit the editor's: the tools'
// motion image is the per-pixel absolute difference, and their rectangle sum
// adds it up in 64 bits and clamps it to 2^31 - 1, as MotionSum does.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>

namespace batch {

// Sum over every pixel of |current - previous|, clamped to 0 .. 2^31 - 1.
// Both CV_8UC1 of the same size (rows may have padding).
std::int32_t MotionSum(const cv::Mat& previous, const cv::Mat& current);

class MotionMeter {
 public:
  // The delta of this grey frame. The first frame, and the first after the
  // frame size changes, gives 0: there is nothing to compare it with, and the
  // tools give an all-black motion image then. `owner` keeps grey's pixels
  // alive until the next call, so a view into a decoded frame needs no copy.
  std::int16_t Measure(const cv::Mat& grey, std::shared_ptr<const void> owner);

 private:
  cv::Mat previous_;
  std::shared_ptr<const void> previousOwner_;
};

}  // namespace batch
