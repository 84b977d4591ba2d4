#pragma once
// What the splicer found in one recording: its outcome, its kept events and,
// when asked for, its motion measure; what every report is made from.

#include <cstdint>
#include <string>
#include <vector>

#include "batch/common/input_verdict.h"
#include "batch/reports/event_pictures.h"
#include "batch/reports/motion_trace.h"
#include "batch/reports/recording_start.h"
#include "motion/event_planner.h"

namespace batch {

using motion::ClipRecord;

// One kept splice. clipName is set only once its clip was finished and
// renamed into place; a clip that could not be written has clipError
// instead. Both are empty when no clips are written (scan only).
struct ReportEvent {
  std::string file;
  ClipRecord record;
  std::string clipName;
  std::string clipError;
  EventPictures pictures;  // peak frame and measure always; pictures when asked for
};

struct FileResult {
  using Status = Outcome;
  std::string file;
  Status status = Status::Complete;
  std::string message;  // why it failed, where it broke off, what was damaged; empty when complete
  std::int64_t frames = 0;          // decoded and analysed
  std::int64_t framesExpected = 0;  // truncated: what the index promised; 0 when judged by time
  double secondsRead = 0.0;
  double secondsExpected = 0.0;     // truncated: the stated duration; 0 when judged by frames
  std::int64_t damagedFrames = 0;
  double fps = 0.0;
  std::vector<ReportEvent> events;  // the kept splices, in order
  std::string clipFolder;           // where the clips went; empty when none were written
  MotionTrace trace;                // filled when JobSettings::traceMeasures
  RecordingStart start;             // when the recording began, and how that is known
};

}  // namespace batch
