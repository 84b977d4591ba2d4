#pragma once
// The one event planner: turns a detector's answers into events and their
// clips, with the splice rules (trigger, drop, minimum length): which frames
// go into which clip, when a clip opens and when it is finished, widened by
// a pre-roll (frames before the event's start, clamped at the first frame)
// and a post-roll (frames after its end, clamped at the recording's end).
// Pure logic on frame numbers and the recording's own times; the caller owns
// the frames and the files. The batch splicer and the recorder both plan
// with it, so that they find the same events on the same recording.
//
// Per frame k, in this order (Step), with the editor's SpliceStart::AfterTrigger:
//   1. clips whose last frame was k - 1 are finished (Close);
//   2. k is handed to every clip still open (Frame): a running splice takes
//      its frames before their analysis, as the editor writes before it
//      analyses;
//   3. the analysis of k may end the running splice and may start one, which
//      opens a clip (Open) and hands it the pre-roll frames k+1-before .. k.
// With SpliceStart::AtTrigger the analysis of k comes first: an event it
// ends does not take k (a clip without post-roll closes at once), and one it
// starts opens with k - before .. k.
// Finish() ends everything at the end of the recording.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "motion/splice_tracker.h"

namespace motion {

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
  bool newSegment = false;      // Frame: the clip's file is cut before this frame (RollSettings::segmentFrames)
  ClipRecord record;            // Close: the finished clip
};

// What an event that starts while the last one's clip still takes its
// post-roll becomes.
enum class Overlap {
  SeparateClips,  // a clip of its own, with its pre-roll (frames may be in both)
  OneClip,        // the same clip goes on, and no frame is in two clips
};

struct RollSettings {
  std::int64_t beforeFrames = 0;
  std::int64_t afterFrames = 0;
  Overlap overlap = Overlap::SeparateClips;
  // A clip's file is cut every this many frames (0: never), as a recorder
  // cuts a long event into files of a few minutes; the event goes on.
  std::int64_t segmentFrames = 0;
  // An event may start this many frames before the frame that found it,
  // where a scan left frames out (Step's beganEarlier); they are held.
  std::int64_t leftOutFrames = 0;
  double frameDurationSeconds = 0.04;  // end time of a clip that runs to the file's end

  // Seconds of the recording before and after each event, at its frame rate.
  static RollSettings FromSeconds(double beforeSeconds, double afterSeconds, double framesPerSecond);
};

// The splice settings for a recording of framesPerSecond: the drop time in
// its frames.
SpliceSettings ForRate(SpliceSettings splice, double framesPerSecond);

class EventPlanner {
 public:
  EventPlanner(const SpliceSettings& splice, const RollSettings& roll);

  // Frame stamp.index arrived and its analysis gave delta. Frames come in
  // order, one call each. beganEarlier: an event this frame starts may have
  // begun that many frames before it (SpliceStart::AtTrigger; at most
  // RollSettings::leftOutFrames).
  std::vector<ClipAction> Step(const FrameStamp& stamp, std::int16_t delta, std::int64_t beganEarlier = 0);
  // The file ended after framesRead frames: every open clip is closed.
  std::vector<ClipAction> Finish(std::int64_t framesRead);
  // A splice is running (it may still take frames).
  bool SpliceActive() const { return tracker_.Active(); }
  // The earliest first frame of a clip still open or opened by the frames
  // to come (their pre-roll): no clip begins before it.
  std::int64_t EarliestFirstFrame() const;
  // How many of the latest frames (the current one included) a caller must
  // hold to hand over what a Frame action may ask for.
  std::int64_t HeldFrames() const;
  // The latest frames kept for pre-roll and late-found starts.
  std::int64_t Kept() const;

 private:
  struct OpenClip {
    ClipRecord record;
    bool ended = false;  // the splice has ended; the clip may still take post-roll
    std::int64_t segmentStart = 0;  // the first frame of its file's current segment
  };
  // Frame k for clip, cut into a new segment when its segment is full.
  void Hand(OpenClip& clip, std::int64_t k, std::vector<ClipAction>& actions);
  void Close(OpenClip& clip, std::optional<std::int64_t> endPts, std::vector<ClipAction>& actions);
  void SetEnd(OpenClip& clip, const EndedSplice& ended);
  void EndRunning(const EndedSplice& ended);
  void CloseDone(std::int64_t k, std::int64_t pts, std::vector<ClipAction>& actions);
  void Remember(const FrameStamp& stamp);
  // False when the event goes on in the clip still open (Overlap::OneClip).
  bool Open(std::int64_t startFrame, std::int16_t delta, std::vector<ClipAction>& actions);

  SpliceTracker tracker_;
  RollSettings roll_;
  bool atTrigger_ = false;
  std::deque<FrameStamp> recent_;  // the last beforeFrames frames, for pre-roll
  std::vector<OpenClip> open_;
  int nextClipId_ = 1;
  double lastTime_ = 0.0;
  bool anyFrame_ = false;
  std::int64_t nextIndex_ = 0;  // of the frame after the last one stepped
  std::int64_t closedEnd_ = 0;  // one past the last frame of the clips closed so far
};

}  // namespace motion
