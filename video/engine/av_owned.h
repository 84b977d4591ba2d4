#pragma once
// The engine's names for the media core's owning FFmpeg handles.

#include "media/av_owned.h"

namespace video::engine {

using media::AvCodecContextDeleter;
using media::AvCodecContextPtr;
using media::AvErrorText;
using media::AvFrameDeleter;
using media::AvFramePtr;
using media::AvInputDeleter;
using media::AvInputPtr;
using media::AvOutputDeleter;
using media::AvOutputPtr;
using media::AvPacketDeleter;
using media::AvPacketPtr;
using media::SwsDeleter;
using media::SwsPtr;

}  // namespace video::engine
