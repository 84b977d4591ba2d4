#pragma once
// The CSV event log beside the recordings: one row per motion-event file
// and per gap in the source, appended and flushed as they happen. Passwords
// in URLs are written as ***.
//
//   kind,start,end,seconds,file,frames,detail,start_wallclock,end_wallclock,time_source
//   motion,2026-12-16 14:00:03.000,2026-12-16 14:00:17.480,14.48,2026-12-16_14-00-03.avi,362,,2026-12-16T14:00:03.000+01:00,2026-12-16T14:00:17.480+01:00,clock
//   gap,2026-12-16 15:10:00.000,2026-12-16 15:10:07.000,7.00,,,"rtsp://cam/1: Connection refused",...
//
// The last three columns give the times with their offset from UTC (as the
// batch splicer's reports do) and what the times come from: "clock" (this
// machine's, as the pictures came), "container" or "file_time" (a recorded
// file's own start). A log begun by an older version without them keeps its
// seven columns.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <vector>

namespace headless {

struct EventRow {
  QString kind;  // "motion", "gap"
  QDateTime start;
  QDateTime end;
  QString file;
  std::int64_t frames = -1;  // -1: none
  QString detail;
  QString timeSource = "clock";
};

class EventLog {
 public:
  static constexpr const char* kFileName = "tamblet-record-events.csv";
  explicit EventLog(QString folder) : folder_(std::move(folder)) {}
  // Writes the header first when the log is new; false when it cannot write.
  bool Append(const EventRow& row);
  // The last rows of the log (at most maxRows, from at most its last few
  // megabytes), oldest first; none when there is no log. Rows it cannot
  // read are left out.
  std::vector<EventRow> ReadLast(std::size_t maxRows) const;

 private:
  QString folder_;
};

}  // namespace headless
