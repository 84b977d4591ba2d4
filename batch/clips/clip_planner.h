#pragma once
// The batch splicer's clips are planned by the motion core's event planner.

#include "batch/clips/splice_tracker.h"
#include "motion/event_planner.h"

namespace batch {

using motion::ClipAction;
using motion::ClipRecord;
using motion::EventPlanner;
using motion::FrameStamp;
using motion::RollSettings;

}  // namespace batch
