#pragma once
// The motion delta of each frame, computed as the editor computes it: the
// engine's grey conversion of the frame, the motion image against the
// previous grey frame, the sum over the whole image, square root / 10
// rounded. The motion image and the sum are fused into one pass without an
// image in between; the result is bit for bit the editor's, since the tools'
// motion image is the per-pixel absolute difference and their rectangle sum
// adds it up in 64 bits and clamps it to 2^31 - 1, as MotionSum does.

#include <opencv2/core.hpp>

#include <cstdint>

#include "video/engine/frame_convert.h"

extern "C" {
struct AVFrame;
}

namespace batch {

// Sum over every pixel of |current - previous|, clamped to 0 .. 2^31 - 1.
// Both CV_8UC1 of the same size (rows may have padding).
std::int32_t MotionSum(const cv::Mat& previous, const cv::Mat& current);

class MotionMeter {
 public:
  // The delta of the next frame. The first frame, and the first after the
  // frame size changes, gives 0: the tools' motion image is all black then.
  // A frame that cannot be converted also gives 0: the editor's grey image
  // keeps the previous frame, which does not differ from itself.
  std::int16_t Measure(const AVFrame& frame);

 private:
  video::engine::FrameConverter converter_;
  cv::Mat grey_[2];      // this frame's and the previous frame's, alternating
  int current_ = 0;
  bool havePrevious_ = false;
};

}  // namespace batch
