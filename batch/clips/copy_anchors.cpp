#include "batch/clips/copy_anchors.h"

#include <algorithm>

namespace batch {

void CopyAnchors::Frame(std::int64_t index, std::int64_t pts, bool key, std::int64_t bytePos, bool steppedBack) {
  if (steppedBack) {
    steps_.push_back({index, lastPts_});
    ++restarts_;
  }
  if (key) keys_.push_back({index, pts, bytePos});
  if (bytePos >= 0) known_.push_back({index, bytePos, restarts_});
  lastPts_ = pts;
}

void CopyAnchors::ForgetBefore(std::int64_t frameIndex) {
  // The last of each at or before frameIndex stays: a clip from there needs it.
  while (keys_.size() >= 2 && keys_[1].index <= frameIndex) keys_.pop_front();
  while (steps_.size() >= 2 && steps_[1].index <= frameIndex) steps_.pop_front();
  const std::int64_t firstKept = keys_.empty() ? frameIndex : std::min(keys_.front().index, frameIndex);
  const std::int64_t passBefore = firstKept - kReorderFrames;
  while (known_.size() >= 2 && known_[1].index <= passBefore) known_.pop_front();
}

CopyAnchors::Placed CopyAnchors::Place(const ClipRecord& record) const {
  Placed placed{record, -1};
  ClipRecord& r = placed.record;
  std::int64_t segmentStart = 0;
  for (const Step& step : steps_)
    if (step.index <= r.firstFrame) segmentStart = step.index;
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
    if (it->index > r.firstFrame) continue;
    if (it->index < segmentStart) break;
    r.firstFrame = it->index;
    r.firstPts = it->pts;
    placed.bytePos = it->bytePos;
    break;
  }
  placed.restartsBefore = restarts_;
  for (const Step& step : steps_)
    if (step.index > r.firstFrame) --placed.restartsBefore;
  for (auto it = known_.rbegin(); it != known_.rend(); ++it) {
    if (it->index > r.firstFrame - kReorderFrames) continue;
    placed.passBytePos = it->bytePos;
    placed.passRestarts = it->restarts;
    break;
  }
  for (const Step& step : steps_) {
    if (step.index <= r.firstFrame || step.index >= r.clipEnd) continue;
    r.clipEnd = step.index;
    r.endPts = step.ptsBefore + 1;
    break;
  }
  return placed;
}

}  // namespace batch
