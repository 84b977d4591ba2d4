#pragma once
// The engine's names for the media core's frame conversion.

#include "video/engine/av_owned.h"
#include "media/frame_convert.h"

namespace video::engine {

using media::FrameConverter;
using media::FrameToBgr;
using media::FrameToGrey;

}  // namespace video::engine
