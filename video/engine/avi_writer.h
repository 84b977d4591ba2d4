#pragma once
// The engine's name for the media core's AVI writer.

#include "video/engine/av_owned.h"
#include "media/avi_writer.h"

namespace video::engine {

using media::AviWriter;

}  // namespace video::engine
