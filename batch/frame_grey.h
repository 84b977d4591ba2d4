#pragma once
// The grey picture of a decoded frame. For the YUV formats the grey image is
// the frame's own Y plane, shared without a copy (the editor's grey capture
// takes the same plane); other formats are converted.

#include <opencv2/core.hpp>

#include "batch/av_handles.h"

namespace batch {

// A CV_8UC1 header over frame's Y plane, valid while the frame lives; empty
// when the format has no 8-bit luma plane to share.
cv::Mat LumaView(const AVFrame& frame);

// The grey image the editor's analysis sees for this frame: LumaView when it
// exists, else a converted copy.
cv::Mat GreyOf(const AVFrame& frame);

// The colour image the editor writes into a splice for this frame (BGR).
cv::Mat ColourOf(const AVFrame& frame);

}  // namespace batch
