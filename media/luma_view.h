#pragma once
// A decoded picture's luma as one byte a pixel, for the motion detectors.

#include <opencv2/core.hpp>

#include "media/frame_convert.h"

extern "C" {
struct AVFrame;
}

namespace video::media {

// The luma of frame: the decoded plane in place where the format has one
// (the result then views frame's buffer and is valid while frame is), else
// converted into grey. Empty when it cannot be read.
cv::Mat LumaOf(const AVFrame& frame, FrameConverter& converter, cv::Mat& grey);

}  // namespace video::media
