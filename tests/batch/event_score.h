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
  int worstStartError = 0;    // largest |found start - true start|, frames
  double meanStartError = 0;  // mean of |found start - true start|
  std::vector<std::string> notes;  // one line per miss, false event and start error
};

// A true event is found by the first found event that overlaps it; the
// found event's start is compared with the true start.
Score ScoreEvents(const std::vector<TrueEvent>& truth, const std::vector<FoundEvent>& found);

// The events of one file from an ordvane-splice JSON report (by the file's
// name); false with a message when the report cannot be read.
bool ReadReportEvents(const std::string& reportPath, const std::string& fileName, std::vector<FoundEvent>* events,
                      std::string* error);

}  // namespace batch::labelled
