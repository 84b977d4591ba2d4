#pragma once
// Pictures for the video area: a frame scaled to fit a box with its aspect
// kept, centred on black (a 16:9 camera shows with bars, not squashed).

#include <QImage>
#include <QSize>

#include "video/engine/capture/av_handles.h"

namespace video::engine::capture {

// `scaler` is reused between calls of one stream (sws_getCachedContext).
// A null image when the frame cannot be converted.
QImage BoxPicture(const AVFrame& frame, QSize box, SwsPtr& scaler);

}  // namespace video::engine::capture
