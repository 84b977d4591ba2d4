#pragma once
// Pictures for the video area: a frame scaled to fit a box with its aspect
// kept, centred on black (a 16:9 camera shows with bars, not squashed).

#include <QImage>
#include <QSize>

#include "capture/scaler_cache.h"

namespace video::engine::capture {

// `scaler` is reused between calls of one stream.
// A null image when the frame cannot be converted.
QImage BoxPicture(const AVFrame& frame, QSize box, ScalerCache& scaler);

}  // namespace video::engine::capture
