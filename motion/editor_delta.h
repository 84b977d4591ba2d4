#pragma once
// The editor's motion delta between two grey pictures: the sum over the
// motion image (the per-pixel absolute difference, added up in 64 bits and
// clamped to 2^31 - 1, as the image tools' rectangle sum does), then the
// square root / 10, rounded. Bit for bit what the editor computes from the
// engine's grey pictures.

#include <opencv2/core.hpp>

#include <cstdint>

namespace motion {

// Sum over every pixel of |current - previous|, clamped to 0 .. 2^31 - 1.
// Both CV_8UC1 of the same size (rows may have padding).
std::int32_t MotionSum(const cv::Mat& previous, const cv::Mat& current);

// The delta of current against previous, 0 .. 4634; 0 when their sizes
// differ (the tools' motion image is all black then).
std::int16_t EditorDelta(const cv::Mat& previous, const cv::Mat& current);

}  // namespace motion
