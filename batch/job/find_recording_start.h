#pragma once
// When a recording began: its container's creation time, else its file
// name, else its file time (batch/reports/recording_start.h).

#include <QString>
#include <string>

#include "batch/reports/recording_start.h"

namespace batch {

// Asks the three sources in order. durationSeconds: what was read of it.
RecordingStart FindRecordingStart(const std::string& path, const QString& namePattern, double durationSeconds);

}  // namespace batch
