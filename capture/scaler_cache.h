#pragma once
// The capture side's pictures are converted by the media core's scaler.

#include "media/scaler_cache.h"

namespace video::engine::capture {

using media::ColourRange;
using media::RangeOf;
using media::ScalerCache;

}  // namespace video::engine::capture
