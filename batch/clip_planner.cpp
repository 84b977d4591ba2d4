#include "batch/clip_planner.h"

#include <algorithm>

namespace batch {

ClipPlanner::ClipPlanner(const SpliceSettings& splice, const RollSettings& roll)
    : tracker_(splice), roll_(roll) {}

std::vector<ClipAction> ClipPlanner::Step(const FrameStamp& stamp, std::int16_t delta) {
  std::vector<ClipAction> actions;
  const std::int64_t k = stamp.index;

  for (OpenClip& clip : open_) {
    if (k == clip.record.firstFrame) clip.record.firstPts = stamp.pts;
    if (k == clip.record.startFrame) clip.record.startTime = stamp.timeSeconds;
    if (clip.ended && k == clip.record.endFrame) clip.record.endTime = stamp.timeSeconds;
  }
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->ended && k >= it->record.clipEnd) {
      Close(*it, stamp.pts, actions);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  for (OpenClip& clip : open_) {
    actions.push_back({ClipAction::Kind::Frame, clip.record.clipId, k, {}});
  }
  if (roll_.beforeFrames > 0) {
    recent_.push_back(stamp);
    while (static_cast<std::int64_t>(recent_.size()) > roll_.beforeFrames) recent_.pop_front();
  }
  lastTime_ = stamp.timeSeconds;
  anyFrame_ = true;
  nextIndex_ = k + 1;

  const TrackerStep step = tracker_.Analyse(k, delta);
  if (step.ended) {
    auto running = std::find_if(open_.begin(), open_.end(), [](const OpenClip& c) { return !c.ended; });
    if (running != open_.end()) {
      // The end frame k + 1 has not arrived yet: its time is taken when it
      // does, or at Finish.
      SetEnd(*running, *step.ended);
    }
  }
  if (step.startedAt) {
    OpenClip clip;
    clip.record.clipId = nextClipId_++;
    clip.record.startFrame = *step.startedAt;
    clip.record.firstFrame = std::max<std::int64_t>(0, *step.startedAt - roll_.beforeFrames);
    clip.record.peakDelta = delta;
    actions.push_back({ClipAction::Kind::Open, clip.record.clipId, clip.record.startFrame, {}});
    bool firstSeen = false;
    for (const FrameStamp& earlier : recent_) {
      if (earlier.index < clip.record.firstFrame) continue;
      if (!firstSeen) {
        clip.record.firstFrame = earlier.index;
        clip.record.firstPts = earlier.pts;
        firstSeen = true;
      }
      actions.push_back({ClipAction::Kind::Frame, clip.record.clipId, earlier.index, {}});
    }
    if (!firstSeen) clip.record.firstFrame = clip.record.startFrame;
    open_.push_back(clip);
  }
  return actions;
}

std::vector<ClipAction> ClipPlanner::Finish(std::int64_t framesRead) {
  std::vector<ClipAction> actions;
  if (std::optional<EndedSplice> ended = tracker_.Finish(framesRead)) {
    auto running = std::find_if(open_.begin(), open_.end(), [](const OpenClip& c) { return !c.ended; });
    if (running != open_.end()) SetEnd(*running, *ended);
  }
  // The end lies one frame duration after the last frame: 9.96 s at 25 fps gives 10.0 s.
  const double endOfFileTime = anyFrame_ ? lastTime_ + roll_.frameDurationSeconds : 0.0;
  for (OpenClip& clip : open_) {
    clip.record.clipEnd = std::min(clip.record.clipEnd, framesRead);
    if (clip.record.startFrame >= framesRead) clip.record.startTime = endOfFileTime;
    if (clip.record.endFrame >= framesRead) clip.record.endTime = endOfFileTime;
    // No frame follows, so there is no end pts to give.
    Close(clip, std::nullopt, actions);
  }
  open_.clear();
  return actions;
}

std::int64_t ClipPlanner::EarliestFirstFrame() const {
  std::int64_t earliest = recent_.empty() ? nextIndex_ : recent_.front().index;
  for (const OpenClip& clip : open_) earliest = std::min(earliest, clip.record.firstFrame);
  return earliest;
}

void ClipPlanner::SetEnd(OpenClip& clip, const EndedSplice& ended) {
  clip.ended = true;
  clip.record.endFrame = ended.endFrame;
  clip.record.peakDelta = ended.peakDelta;
  clip.record.kept = ended.kept;
  clip.record.reason = ended.reason;
  // A clip that is not kept needs no post-roll: it is thrown away.
  clip.record.clipEnd = ended.kept ? ended.endFrame + roll_.afterFrames : ended.endFrame;
}

void ClipPlanner::Close(OpenClip& clip, std::optional<std::int64_t> endPts, std::vector<ClipAction>& actions) {
  clip.record.endPts = endPts;
  ClipAction action{ClipAction::Kind::Close, clip.record.clipId, 0, clip.record};
  actions.push_back(action);
}

}  // namespace batch
