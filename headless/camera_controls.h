#pragma once
// Camera settings given as options ("brightness=140", "exposure_auto=Manual
// Mode"), the way the source controls dialog sets them: matched to the
// device's controls by name, ignoring case, spaces, '_' and '-'; a menu item
// may be named by its text, a switch by on/off.

#include <QString>
#include <QStringList>

#include "capture/capture_device.h"

namespace headless {

// Applies each setting to the open device, in order. Returns one line per
// setting that could not be applied, saying why (empty when all were).
QStringList ApplyCameraControls(video::engine::capture::CaptureDevice& device,
                                const QStringList& settings);

}  // namespace headless
