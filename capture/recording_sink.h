#pragma once
// Where a recording's bytes go: the media core's output sink (a file on the
// disk, or in tests a sink that fails like a full disk). The writer's AVIO
// context writes through it, and the writer patches the AVI header in place
// through it while recording.

#include "media/output_sink.h"

namespace video::engine::capture {

using RecordingSink = media::OutputSink;

}  // namespace video::engine::capture
