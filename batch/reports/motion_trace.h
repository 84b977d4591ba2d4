#pragma once
// The motion measure of every frame of one file, as its detector saw it,
// for the report's plot.

#include <string>
#include <vector>

namespace batch {

struct MotionTrace {
  std::vector<float> measures;  // one per frame, in order; empty when not asked for
  double triggerLevel = 0.0;    // on the measure's scale
  std::string measureName;      // "motion delta", "changed share of the watched area, %"
};

}  // namespace batch
