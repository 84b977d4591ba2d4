#include "motion/splice_tracker.h"

#include <algorithm>
#include <cstdint>

#include "motion/splice_rules.h"

namespace motion {


SpliceSettings SceneSpliceRules(std::int32_t minFrames) {
  SpliceSettings splice;
  splice.triggerLevel = 128;
  splice.dropMode = DropMode::Threshold;
  splice.dropValue = 2;
  splice.minFrames = minFrames;
  splice.start = SpliceStart::AtTrigger;
  return splice;
}

TrackerStep SpliceTracker::Analyse(std::int64_t frameIndex, std::int16_t delta, std::int64_t beganEarlier) {
  TrackerStep step;
  const std::int64_t currentFrame = settings_.start == SpliceStart::AfterTrigger ? frameIndex + 1 : frameIndex;
  if (active_) {
    peakDelta_ = std::max(peakDelta_, delta);
    if (settings_.dropMode == DropMode::Seconds && currentFrame - startFrame_ >= settings_.dropFrames) {
      step.ended = End(currentFrame, SpliceEndReason::DropTime);
    } else if (settings_.dropMode == DropMode::Threshold &&
               rules::EndsOnThreshold(delta, settings_.triggerLevel, settings_.dropValue)) {
      step.ended = End(currentFrame, SpliceEndReason::Threshold);
    }
  }
  // In drop-seconds mode the editor's one-shot drop timer runs exactly while
  // a splice is active; in threshold mode it never runs.
  const bool dropTimerRunning = settings_.dropMode == DropMode::Seconds && active_;
  if (rules::StartsSplice(delta, settings_.triggerLevel, true, dropTimerRunning, active_)) {
    active_ = true;
    startFrame_ = settings_.start == SpliceStart::AtTrigger
                      ? std::max(lastEnd_, currentFrame - std::max<std::int64_t>(0, beganEarlier))
                      : currentFrame;
    peakDelta_ = delta;
    step.startedAt = startFrame_;
  }
  return step;
}

std::optional<EndedSplice> SpliceTracker::Finish(std::int64_t framesRead) {
  if (!active_) return std::nullopt;
  return End(std::max(framesRead, startFrame_), SpliceEndReason::EndOfFile);
}

EndedSplice SpliceTracker::End(std::int64_t endFrame, SpliceEndReason reason) {
  active_ = false;
  lastEnd_ = endFrame;
  EndedSplice ended;
  ended.startFrame = startFrame_;
  ended.endFrame = endFrame;
  ended.peakDelta = peakDelta_;
  ended.reason = reason;
  const std::int64_t length = endFrame - startFrame_;
  ended.kept = rules::IsKept(static_cast<std::int32_t>(std::min<std::int64_t>(length, INT32_MAX)),
                             settings_.minFrames);
  return ended;
}

}  // namespace motion
