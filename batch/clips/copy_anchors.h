#pragma once
// Where stream-copied clips may begin and must end, from the frames the scan
// decoded: a copy can only begin at a key frame, and ends where the video's
// timestamps step back (what follows is another recording's or another
// boot's), so that its report row says what the clip file holds.

#include <cstdint>
#include <deque>

#include "batch/clips/clip_planner.h"

namespace batch {

class CopyAnchors {
 public:
  // Frame index, in presentation order, one call each. bytePos: where its
  // packet begins in the file, -1 when unknown. steppedBack: its pts came
  // at or before the previous frame's (FrameTimes::SteppedBack).
  void Frame(std::int64_t index, std::int64_t pts, bool key, std::int64_t bytePos, bool steppedBack);
  // No clip will begin before frameIndex (ClipPlanner::EarliestFirstFrame):
  // what only such a clip needs is forgotten.
  void ForgetBefore(std::int64_t frameIndex);

  struct Placed {
    ClipRecord record;
    std::int64_t bytePos = -1;  // of the clip's first frame; -1 unknown
    // Times the timestamps stepped back before the clip's first frame.
    int restartsBefore = 0;
    // Where a reading in decode order may begin to meet the first frame's
    // packet (-1: only the file's start is known to be early enough), and
    // the times the timestamps had stepped back there.
    std::int64_t passBytePos = -1;
    int passRestarts = 0;
  };
  // The clip of record as a copy makes it: from the last key frame at or
  // before its first frame (after any step back), to the next step back
  // where that comes first. Unchanged where no key frame was seen.
  Placed Place(const ClipRecord& record) const;

 private:
  struct Key {
    std::int64_t index;
    std::int64_t pts;
    std::int64_t bytePos;
  };
  // A frame whose packet's place in the file is known.
  struct Known {
    std::int64_t index;
    std::int64_t bytePos;
    int restarts;
  };
  // A frame shown this many frames before a key frame is decoded before it
  // (reordering reaches no further), so its packet comes earlier in the file.
  static constexpr std::int64_t kReorderFrames = 32;
  struct Step {
    std::int64_t index;       // the first frame after the step
    std::int64_t ptsBefore;   // of the frame before it
  };
  std::deque<Key> keys_;
  std::deque<Step> steps_;
  std::deque<Known> known_;
  std::int64_t lastPts_ = 0;
  int restarts_ = 0;
};

}  // namespace batch
