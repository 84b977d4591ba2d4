#pragma once
// When a recording file began, for recording a file as the camera saw it:
// its pictures are then named and logged by the time they were taken, not
// by when they were read.

#include <QDateTime>
#include <QString>

namespace headless {

struct SourceStart {
  QDateTime time;  // invalid: nothing tells
  QString from;    // what told: "its creation time", "its modification time less its length"
  QString source;  // the same for the event log: "container", "file_time"
};

// The container's creation time where it has one, else the file's
// modification time less the length of what it holds (a recorder closes a
// file when its last picture is taken).
SourceStart FileStartTime(const QString& path);

}  // namespace headless
