#pragma once
// The media core's AVI chunk tracker, under the capture side's name.

#include "media/avi_chunk_tracker.h"

namespace video::engine::capture {

using media::AviChunkTracker;

}  // namespace video::engine::capture
