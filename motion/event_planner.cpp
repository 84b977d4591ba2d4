#include "motion/event_planner.h"

#include <algorithm>
#include <cmath>

namespace motion {

RollSettings RollSettings::FromSeconds(double beforeSeconds, double afterSeconds, double framesPerSecond) {
  RollSettings roll;
  const double fps = framesPerSecond > 0 ? framesPerSecond : 25.0;
  roll.beforeFrames = std::max<std::int64_t>(0, std::llround(beforeSeconds * fps));
  roll.afterFrames = std::max<std::int64_t>(0, std::llround(afterSeconds * fps));
  roll.frameDurationSeconds = 1.0 / fps;
  return roll;
}

SpliceSettings ForRate(SpliceSettings splice, double framesPerSecond) {
  const double fps = framesPerSecond > 0 ? framesPerSecond : 25.0;
  if (splice.dropMode == DropMode::Seconds)
    splice.dropFrames = std::max<std::int64_t>(1, std::llround(splice.dropValue * fps));
  return splice;
}

EventPlanner::EventPlanner(const SpliceSettings& splice, const RollSettings& roll)
    : tracker_(splice), roll_(roll), atTrigger_(splice.start == SpliceStart::AtTrigger) {}

std::int64_t EventPlanner::Kept() const {
  return roll_.beforeFrames + (atTrigger_ ? 1 + std::max<std::int64_t>(0, roll_.leftOutFrames) : 0);
}

std::int64_t EventPlanner::HeldFrames() const { return std::max<std::int64_t>(1, Kept()); }

std::vector<ClipAction> EventPlanner::Step(const FrameStamp& stamp, std::int16_t delta, std::int64_t beganEarlier) {
  std::vector<ClipAction> actions;
  const std::int64_t k = stamp.index;

  for (OpenClip& clip : open_) {
    if (k == clip.record.firstFrame) clip.record.firstPts = stamp.pts;
    if (k == clip.record.startFrame) clip.record.startTime = stamp.timeSeconds;
    if (clip.ended && k == clip.record.endFrame) clip.record.endTime = stamp.timeSeconds;
  }
  CloseDone(k, stamp.pts, actions);
  lastTime_ = stamp.timeSeconds;
  anyFrame_ = true;
  nextIndex_ = k + 1;

  if (!atTrigger_) {
    for (OpenClip& clip : open_) Hand(clip, k, actions);
    Remember(stamp);
    const TrackerStep step = tracker_.Analyse(k, delta);
    // The end frame k + 1 has not arrived yet: its time is taken when it
    // does, or at Finish.
    if (step.ended) EndRunning(*step.ended);
    if (step.startedAt) Open(*step.startedAt, delta, actions);
    return actions;
  }

  const TrackerStep step =
      tracker_.Analyse(k, delta, std::clamp<std::int64_t>(beganEarlier, 0, std::max<std::int64_t>(0, roll_.leftOutFrames)));
  if (step.ended) {
    EndRunning(*step.ended);
    for (OpenClip& clip : open_)
      if (clip.ended && k == clip.record.endFrame) clip.record.endTime = stamp.timeSeconds;
    CloseDone(k, stamp.pts, actions);  // an event without post-roll does not take k
  }
  for (OpenClip& clip : open_) Hand(clip, k, actions);
  Remember(stamp);
  if (step.startedAt && Open(*step.startedAt, delta, actions) && *step.startedAt == k) {
    open_.back().record.startTime = stamp.timeSeconds;
    if (open_.back().record.firstFrame == k) open_.back().record.firstPts = stamp.pts;
  }
  return actions;
}

void EventPlanner::Hand(OpenClip& clip, std::int64_t k, std::vector<ClipAction>& actions) {
  const bool cut = roll_.segmentFrames > 0 && k - clip.segmentStart >= roll_.segmentFrames;
  if (cut) clip.segmentStart = k;
  actions.push_back({ClipAction::Kind::Frame, clip.record.clipId, k, cut, {}});
}

void EventPlanner::CloseDone(std::int64_t k, std::int64_t pts, std::vector<ClipAction>& actions) {
  for (auto it = open_.begin(); it != open_.end();) {
    if (it->ended && k >= it->record.clipEnd) {
      Close(*it, pts, actions);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
}

void EventPlanner::Remember(const FrameStamp& stamp) {
  const std::int64_t keep = Kept();
  if (keep <= 0) return;
  recent_.push_back(stamp);
  while (static_cast<std::int64_t>(recent_.size()) > keep) recent_.pop_front();
}

void EventPlanner::EndRunning(const EndedSplice& ended) {
  auto running = std::find_if(open_.begin(), open_.end(), [](const OpenClip& c) { return !c.ended; });
  if (running != open_.end()) SetEnd(*running, ended);
}

bool EventPlanner::Open(std::int64_t startFrame, std::int16_t delta, std::vector<ClipAction>& actions) {
  if (roll_.overlap == Overlap::OneClip && !open_.empty()) {
    // The clip still takes the last event's post-roll, so it holds every
    // frame up to this one: the new event goes on in it.
    OpenClip& going = open_.back();
    going.ended = false;
    going.record.kept = false;
    going.record.peakDelta = std::max(going.record.peakDelta, delta);
    return false;
  }
  OpenClip clip;
  clip.record.clipId = nextClipId_++;
  clip.record.startFrame = startFrame;
  clip.record.firstFrame = std::max<std::int64_t>(0, startFrame - roll_.beforeFrames);
  if (roll_.overlap == Overlap::OneClip) clip.record.firstFrame = std::max(clip.record.firstFrame, closedEnd_);
  clip.record.peakDelta = delta;
  actions.push_back({ClipAction::Kind::Open, clip.record.clipId, clip.record.startFrame, false, {}});
  bool firstSeen = false;
  for (const FrameStamp& earlier : recent_) {
    if (earlier.index < clip.record.firstFrame) continue;
    if (earlier.index == startFrame) clip.record.startTime = earlier.timeSeconds;
    if (!firstSeen) {
      clip.record.firstFrame = earlier.index;
      clip.record.firstPts = earlier.pts;
      clip.segmentStart = earlier.index;
      firstSeen = true;
    }
    Hand(clip, earlier.index, actions);
  }
  if (!firstSeen) {
    clip.record.firstFrame = clip.record.startFrame;
    clip.segmentStart = startFrame;
    // Without pre-roll an event that starts at the frame analysed holds it.
    if (atTrigger_) Hand(clip, startFrame, actions);
  }
  open_.push_back(clip);
  return true;
}

std::vector<ClipAction> EventPlanner::Finish(std::int64_t framesRead) {
  std::vector<ClipAction> actions;
  if (std::optional<EndedSplice> ended = tracker_.Finish(framesRead)) EndRunning(*ended);
  const double endOfFileTime = anyFrame_ ? lastTime_ + roll_.frameDurationSeconds : 0.0;
  for (OpenClip& clip : open_) {
    clip.record.clipEnd = std::min(clip.record.clipEnd, framesRead);
    if (clip.record.startFrame >= framesRead) clip.record.startTime = endOfFileTime;
    if (clip.record.endFrame >= framesRead) clip.record.endTime = endOfFileTime;
    Close(clip, std::nullopt, actions);
  }
  open_.clear();
  return actions;
}

std::int64_t EventPlanner::EarliestFirstFrame() const {
  std::int64_t earliest = recent_.empty() ? nextIndex_ : recent_.front().index;
  for (const OpenClip& clip : open_) earliest = std::min(earliest, clip.record.firstFrame);
  return earliest;
}

void EventPlanner::SetEnd(OpenClip& clip, const EndedSplice& ended) {
  clip.ended = true;
  clip.record.endFrame = ended.endFrame;
  clip.record.peakDelta = ended.peakDelta;
  clip.record.kept = ended.kept;
  clip.record.reason = ended.reason;
  // A clip that is not kept needs no post-roll: it is thrown away.
  clip.record.clipEnd = ended.kept ? ended.endFrame + roll_.afterFrames : ended.endFrame;
}

void EventPlanner::Close(OpenClip& clip, std::optional<std::int64_t> endPts, std::vector<ClipAction>& actions) {
  clip.record.endPts = endPts;
  closedEnd_ = std::max(closedEnd_, clip.record.clipEnd);
  ClipAction action{ClipAction::Kind::Close, clip.record.clipId, 0, false, clip.record};
  actions.push_back(action);
}

}  // namespace motion
