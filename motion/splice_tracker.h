#pragma once
// The splice decisions, made over a recording frame by frame: the editor's,
// replayed exactly, or the same rules for a detector that answers for the
// frame it has seen (SpliceStart::AtTrigger).
//
// How frames map to the editor's values. The editor shows frame k, writes it
// into a running splice, and only then analyses it; its capture has already
// moved the position on, so CurrentFrame reads k + 1 during that analysis.
// Hence, for the analysis of frame k:
//   - a splice it starts gets SpliceStartFrame = k + 1 (named KQZT_<k+1>.avi),
//     and its first frame is frame k + 1: the trigger frame is not in it;
//   - a splice it ends by the threshold rule gets SpliceEndFrame = k + 1, and
//     frame k is its last frame.
// A splice holds the frames [start, end) and its length is end - start.
//
// The drop time is counted in the recording's own frames, not wall-clock
// time: a splice in drop-seconds mode holds exactly dropFrames frames. It ends
// after its last frame is written and before that frame's own start check,
// as when the editor's drop timer fires inside an analysis; so continuous
// motion gives a chain of clips with no frame lost between them.
//
// A detector that judges the frame itself (the scene detector) needs no
// frame of delay: with SpliceStart::AtTrigger a splice begins at the frame
// that triggered it and ends before the first frame that no longer does, so
// that a splice holds exactly the frames its detector called motion.

#include <cstdint>
#include <optional>

namespace motion {

enum class DropMode { Seconds, Threshold };

enum class SpliceStart {
  AfterTrigger,  // the editor's: the frame after the one analysed
  AtTrigger,     // the frame analysed itself
};

struct SpliceSettings {
  std::int16_t triggerLevel = 128;  // 0 .. 255
  DropMode dropMode = DropMode::Seconds;
  std::int16_t dropValue = 2;       // 2 .. 9: seconds, or margin below the trigger level
  std::int64_t dropFrames = 50;     // drop-seconds mode: dropValue seconds of frames
  std::int32_t minFrames = 4;       // shorter splices are not kept
  SpliceStart start = SpliceStart::AfterTrigger;
};

// The rules for a detector that answers yes (kSceneMoving) or no (0) for
// each frame, as the scene detector does: a splice starts at the first yes
// and ends before the first no, and is kept from minFrames frames on.
inline constexpr std::int16_t kSceneMoving = 255;
SpliceSettings SceneSpliceRules(std::int32_t minFrames = 4);

enum class SpliceEndReason { Threshold, DropTime, EndOfFile };

struct EndedSplice {
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;        // one past the last frame
  std::int16_t peakDelta = 0;       // largest delta from the trigger frame to the last frame
  bool kept = false;
  SpliceEndReason reason = SpliceEndReason::Threshold;
};

struct TrackerStep {
  std::optional<EndedSplice> ended;
  std::optional<std::int64_t> startedAt;  // start frame of a new splice
};

class SpliceTracker {
 public:
  explicit SpliceTracker(const SpliceSettings& settings) : settings_(settings) {}

  // The analysis of frame frameIndex gave delta. Frames come in order, one
  // call each; the frame has already been counted into a running splice.
  // beganEarlier (SpliceStart::AtTrigger only): a splice this frame starts
  // may have begun that many frames before it (frames the detector did not
  // look at); it starts there, but never before the last splice's end.
  TrackerStep Analyse(std::int64_t frameIndex, std::int16_t delta, std::int64_t beganEarlier = 0);
  // The recording ended after framesRead frames: a running splice ends there
  // (and is kept when long enough, whichever drop mode it was in).
  std::optional<EndedSplice> Finish(std::int64_t framesRead);

  bool Active() const { return active_; }

 private:
  EndedSplice End(std::int64_t endFrame, SpliceEndReason reason);

  SpliceSettings settings_;
  bool active_ = false;
  std::int64_t startFrame_ = 0;
  std::int64_t lastEnd_ = 0;  // of the last splice ended
  std::int16_t peakDelta_ = 0;
};

}  // namespace motion
