#pragma once
// The splice rules the batch splicer decides with are the motion core's.

#include "motion/splice_tracker.h"

namespace batch {

using motion::DropMode;
using motion::EndedSplice;
using motion::SpliceEndReason;
using motion::SpliceSettings;
using motion::SpliceStart;
using motion::SpliceTracker;
using motion::TrackerStep;

}  // namespace batch
