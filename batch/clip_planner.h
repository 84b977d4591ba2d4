#pragma once
// Turns the splice decisions into clips: which frames go into which clip
// file, when a clip opens and when it is finished, widened by a pre-roll
// (frames before the splice start, clamped at the first frame) and a
// post-roll (frames after its end, clamped at the file's end). Pure logic
// on frame numbers; the caller owns the frames and the files.
//
// Per frame k, in this order (Step):
//   1. clips whose last frame was k - 1 are finished (Close);
//   2. k is handed to every clip still open (Frame): a running splice takes
//      its frames before their analysis, as the editor writes before it
//      analyses;
//   3. the analysis of k may end the running splice and may start one, which
//      opens a clip (Open) and hands it the pre-roll frames k+1-before .. k.
// Finish() ends everything at the end of the file.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "batch/splice_tracker.h"

namespace batch {

struct FrameStamp {
  std::int64_t index = 0;
  std::int64_t pts = 0;      // in the stream's time base
  double timeSeconds = 0.0;  // from the start of the recording
};

struct ClipRecord {
  int clipId = 0;
  std::int64_t startFrame = 0;  // the editor's SpliceStartFrame; names the clip
  std::int64_t endFrame = 0;    // the editor's SpliceEndFrame
  std::int64_t firstFrame = 0;  // first frame in the clip file (pre-roll included)
  std::int64_t clipEnd = 0;     // one past the last frame in the clip file
  double startTime = 0.0;       // of startFrame, seconds
  double endTime = 0.0;         // of endFrame, seconds
  std::int16_t peakDelta = 0;
  bool kept = false;
  SpliceEndReason reason = SpliceEndReason::Threshold;
  std::int64_t firstPts = 0;             // of firstFrame
  std::optional<std::int64_t> endPts;    // of clipEnd; none when the clip runs to the file's end
};

struct ClipAction {
  enum class Kind { Open, Frame, Close };
  Kind kind = Kind::Frame;
  int clipId = 0;
  std::int64_t frameIndex = 0;  // Frame: the frame to append; Open: the splice start frame
  ClipRecord record;            // Close: the finished clip
};

struct RollSettings {
  std::int64_t beforeFrames = 0;
  std::int64_t afterFrames = 0;
  double frameDurationSeconds = 0.04;  // end time of a clip that runs to the file's end
};

class ClipPlanner {
 public:
  ClipPlanner(const SpliceSettings& splice, const RollSettings& roll);

  // Frame stamp.index arrived and its analysis gave delta. Frames come in
  // order, one call each.
  std::vector<ClipAction> Step(const FrameStamp& stamp, std::int16_t delta);
  // The file ended after framesRead frames: every open clip is closed.
  std::vector<ClipAction> Finish(std::int64_t framesRead);
  // A splice is running (it may still take frames).
  bool SpliceActive() const { return tracker_.Active(); }
  // The earliest first frame of a clip still open or opened by the frames
  // to come (their pre-roll): no clip begins before it.
  std::int64_t EarliestFirstFrame() const;

 private:
  struct OpenClip {
    ClipRecord record;
    bool ended = false;  // the splice has ended; the clip may still take post-roll
  };
  void Close(OpenClip& clip, std::optional<std::int64_t> endPts, std::vector<ClipAction>& actions);
  void SetEnd(OpenClip& clip, const EndedSplice& ended);

  SpliceTracker tracker_;
  RollSettings roll_;
  std::deque<FrameStamp> recent_;  // the last beforeFrames frames, for pre-roll
  std::vector<OpenClip> open_;
  int nextClipId_ = 1;
  double lastTime_ = 0.0;
  bool anyFrame_ = false;
  std::int64_t nextIndex_ = 0;  // of the frame after the last one stepped
};

}  // namespace batch
