#pragma once
// The status bar texts about a camera recording: while it runs, after Stop,
// and after it ended by itself. Each names the file really written (Start
// may have numbered it) and what it holds.

#include <QString>

#include "video/recording_progress.h"

namespace recorder {

// "Recording clip-2.avi: 0:01:23, 12.3 MB, 0 frames dropped"
QString RecordingRunningText(const video::RecordingProgress& progress);
// "Recorded clip-2.avi: 0:10:00, 123.4 MB, 2 frames dropped"
QString RecordingDoneText(const video::RecordingProgress& progress);
// "<error text> Recording ended; clip-2.avi keeps 0:01:23, 12.3 MB, 0 frames dropped"
QString RecordingEndedText(const QString& errorText, const video::RecordingProgress& progress);

}  // namespace recorder
