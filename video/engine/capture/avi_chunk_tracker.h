#pragma once
// The media core's AVI chunk tracker, under the capture side's name.

#include "video/media/avi_chunk_tracker.h"

namespace video::engine::capture {

using media::AviChunkTracker;

}  // namespace video::engine::capture
