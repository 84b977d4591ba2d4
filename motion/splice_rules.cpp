#include "motion/splice_rules.h"

#include <cmath>

namespace motion::rules {

std::int16_t MotionDeltaFromSum(std::int32_t sum) {
  if (sum <= 0) return 0;
  // The quotient is never negative, so rounding half away from zero is the
  // quotient plus one half, rounded down.
  return static_cast<std::int16_t>(std::floor(std::sqrt(static_cast<double>(sum)) / 10.0 + 0.5));
}

QString MotionText(bool motionThresholdOn, std::int16_t motionDelta, std::int16_t triggerLevel) {
  if (motionThresholdOn)
    return QStringLiteral("Trigger = %1 >= %2")
        .arg(motionDelta, 3, 10, QLatin1Char('0'))
        .arg(triggerLevel, 3, 10, QLatin1Char('0'));
  return QStringLiteral(" Motion = %1").arg(motionDelta);
}

bool StartsSplice(std::int16_t motionDelta, std::int16_t triggerLevel, bool motionThresholdOn,
                  bool dropTimerRunning, bool spliceActive) {
  return motionDelta >= triggerLevel && motionThresholdOn && !dropTimerRunning && !spliceActive;
}

bool EndsOnThreshold(std::int16_t motionDelta, std::int16_t triggerLevel, std::int16_t dropValue) {
  const auto floorLevel = static_cast<std::int16_t>(triggerLevel - dropValue);
  return motionDelta < floorLevel;
}

bool IsKept(std::int32_t spliceLength, std::int32_t minFrames) { return spliceLength >= minFrames; }

QString SpliceFileName(std::int32_t startFrame) { return QStringLiteral("KQZT_%1.avi").arg(startFrame); }

QString DropSecondsCaption(std::int16_t n) { return QStringLiteral("Drop %1 Seconds").arg(n); }

QString DropThresholdCaption(std::int16_t n) { return QStringLiteral("Drop on Theshold -%1").arg(n); }

}  // namespace motion::rules
