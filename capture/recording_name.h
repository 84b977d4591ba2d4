#pragma once
// The numbered-name rule that keeps every recording: a new recording never
// replaces a file that holds one.

#include <QString>

namespace video::engine::capture {

// The file a recording asked to go into `wanted` really goes into: `wanted`
// itself when it does not exist, is an empty regular file, or is no regular
// file at all (which the recording writer then refuses); otherwise
// the first of "name-2.avi", "name-3.avi", ... beside it that is free in
// the same sense.
QString RecordingFileName(const QString& wanted);

}  // namespace video::engine::capture
