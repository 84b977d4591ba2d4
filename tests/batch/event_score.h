#pragma once
// Scores found events against the true ones: which true events were found,
// which missed, which found events are false (they overlap no true event),
// and how far each found start lies from the truth.

#include <string>
#include <vector>

#include "tests/batch/labelled_footage.h"

namespace batch::labelled {

struct FoundEvent {
  int startFrame = 0;
  int endFrame = 0;  // one past the last frame
};

struct Score {
  int trueEvents = 0;
  int found = 0;
  int missed = 0;
  int falseEvents = 0;
  int extraPieces = 0;        // further found events inside one true event (a split)
  int ownEvents = 0;          // true events found by one event that covers no other true event
  int worstStartError = 0;    // largest |found start - true start|, frames
  double meanStartError = 0;  // mean of |found start - true start|
  int worstEndError = 0;      // largest |end of the last found event over it - true end|, frames
  double meanEndError = 0;
  std::vector<std::string> notes;  // one line per miss, false event and start error
};

// A true event is found by the first found event that overlaps it; the
// found event's start is compared with the true start.
Score ScoreEvents(const std::vector<TrueEvent>& truth, const std::vector<FoundEvent>& found);

// Frame by frame: a frame is flagged when a found event holds it.
struct FrameScore {
  int trueFrames = 0;
  int flaggedFrames = 0;
  int bothFrames = 0;
  int quietFrames = 0;  // in no true event
  double Precision() const { return flaggedFrames > 0 ? static_cast<double>(bothFrames) / flaggedFrames : 1.0; }
  double Recall() const { return trueFrames > 0 ? static_cast<double>(bothFrames) / trueFrames : 1.0; }
  double F1() const {
    const double p = Precision(), r = Recall();
    return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
  }
};
FrameScore ScoreFrames(const std::vector<TrueEvent>& truth, const std::vector<FoundEvent>& found, int frames);

// The events of one file from an ordvane-splice JSON report (by the file's
// name); false with a message when the report cannot be read.
bool ReadReportEvents(const std::string& reportPath, const std::string& fileName, std::vector<FoundEvent>* events,
                      std::string* error);

}  // namespace batch::labelled
