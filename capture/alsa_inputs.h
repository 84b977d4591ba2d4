#pragma once
// The sound inputs ALSA has on this machine, from /proc/asound/pcm. The
// "plughw" names let ALSA convert to the rate and channels asked for; the
// "default" input (PulseAudio or PipeWire on a desktop) comes first.

#include <QString>
#include <vector>

#include "capture/capture_settings.h"

namespace video::engine::capture {

// Parses the text of /proc/asound/pcm; no capture device gives no inputs.
std::vector<AudioInputOption> AlsaCaptureInputs(const QString& procAsoundPcm);
// The same for this machine.
std::vector<AudioInputOption> AlsaCaptureInputs();

}  // namespace video::engine::capture
