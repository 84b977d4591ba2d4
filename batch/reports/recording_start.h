#pragma once
// When a recording began, as a time of day, so that its events can be given
// as wall-clock times rather than as offsets into one file: a night of
// twelve files is one clock, not twelve.
//
// Asked in this order, the first that answers wins:
//   1. the container's own creation time (MP4, MKV and others keep one);
//   2. the file name, read with a strftime-like pattern (by default the
//      headless recorder's own naming, %Y-%m-%d_%H-%M-%S), found anywhere in
//      the name, in local time;
//   3. the file's modification time minus its duration (a recorder that
//      wrote to the end and closed it).

#include <QDateTime>
#include <QString>
#include <string>

namespace batch {

// Clock: the recording program's own clock, as it took the pictures.
enum class StartSource { Unknown, Container, FileName, FileTime, Clock };

// "container", "file_name", "file_time", "clock", "" for Unknown; and back.
const char* StartSourceName(StartSource source);
StartSource StartSourceFromName(const std::string& name);

struct RecordingStart {
  StartSource source = StartSource::Unknown;
  qint64 epochMs = 0;  // milliseconds since 1970 UTC; meaningful unless Unknown

  bool Known() const { return source != StartSource::Unknown; }
  // The moment `seconds` into the recording; invalid when unknown.
  QDateTime At(double seconds) const;
};

// The recorder's default pattern.
inline constexpr const char* kDefaultNameTimePattern = "%Y-%m-%d_%H-%M-%S";

// Reads a start time from a file name (without its folder) by pattern:
// %Y (4 digits), %y, %m, %d, %H, %M, %S (2 digits), %j (3), %s (seconds
// since 1970) and %% stand for themselves; anything else is literal. False
// when the name holds no such time or the fields make no date.
bool TimeFromName(const QString& fileName, const QString& pattern, QDateTime* time);

// A pattern this reader can use: false with a message when it has no field
// of a date or time at all, or an unknown field.
bool CheckNameTimePattern(const QString& pattern, std::string* error);

// The container's creation time from its metadata ("creation_time", ISO
// 8601, UTC unless it says otherwise); invalid when absent or unreadable.
QDateTime TimeFromContainerTag(const std::string& tag);

// Asks the three sources in order. durationSeconds: what was read of it.
RecordingStart FindRecordingStart(const std::string& path, const QString& namePattern, double durationSeconds);

// ISO 8601 with milliseconds and the local offset: 2026-12-15T02:05:00.200+01:00.
std::string WallClockText(const QDateTime& time);

}  // namespace batch
