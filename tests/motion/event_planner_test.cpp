// The event planner on tables of yes/no answers, as the scene detector gives
// them: where events start and end, what their clips hold with pre- and
// post-roll, and what an event that starts inside the last one's post-roll
// becomes.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "motion/event_planner.h"

namespace motion {
namespace {

struct PlannedClip {
  std::int64_t startFrame = 0;
  std::int64_t endFrame = 0;
  bool kept = false;
  std::vector<std::int64_t> frames;  // handed over, in order
  std::vector<std::int64_t> cuts;    // frames a new segment starts at
};

// answers: one character a frame, '#' moving, '.' still.
std::vector<PlannedClip> Plan(const std::string& answers, RollSettings roll, std::int32_t minFrames = 4) {
  EventPlanner planner(SceneSpliceRules(minFrames), roll);
  std::map<int, PlannedClip> open;
  std::vector<PlannedClip> closed;
  auto follow = [&](const std::vector<ClipAction>& actions) {
    for (const ClipAction& action : actions) {
      if (action.kind == ClipAction::Kind::Open) {
        EXPECT_EQ(open.count(action.clipId), 0u);
        open[action.clipId];
      } else if (action.kind == ClipAction::Kind::Frame) {
        EXPECT_EQ(open.count(action.clipId), 1u) << "frame " << action.frameIndex << " for a clip not open";
        open[action.clipId].frames.push_back(action.frameIndex);
        if (action.newSegment) open[action.clipId].cuts.push_back(action.frameIndex);
      } else {
        PlannedClip clip = open[action.clipId];
        clip.startFrame = action.record.startFrame;
        clip.endFrame = action.record.endFrame;
        clip.kept = action.record.kept;
        closed.push_back(clip);
        open.erase(action.clipId);
      }
    }
  };
  const auto count = static_cast<std::int64_t>(answers.size());
  for (std::int64_t k = 0; k < count; ++k)
    follow(planner.Step({k, k, k * 0.2}, answers[static_cast<std::size_t>(k)] == '#' ? kSceneMoving : 0));
  follow(planner.Finish(count));
  EXPECT_TRUE(open.empty());
  return closed;
}

std::vector<std::int64_t> Range(std::int64_t first, std::int64_t end) {
  std::vector<std::int64_t> frames;
  for (std::int64_t k = first; k < end; ++k) frames.push_back(k);
  return frames;
}

RollSettings Roll(std::int64_t before, std::int64_t after, Overlap overlap = Overlap::SeparateClips) {
  RollSettings roll;
  roll.beforeFrames = before;
  roll.afterFrames = after;
  roll.overlap = overlap;
  return roll;
}

TEST(EventPlanner, AnEventHoldsExactlyTheFramesCalledMotionWidenedByItsRoll) {
  struct Case {
    const char* name;
    std::string answers;
    RollSettings roll;
    std::vector<PlannedClip> clips;
  };
  const Case cases[] = {
      {"no roll: from the first yes to before the first no", "..#####...", Roll(0, 0), {{2, 7, true, Range(2, 7), {}}}},
      {"pre- and post-roll", "...####....", Roll(2, 3), {{3, 7, true, Range(1, 10), {}}}},
      {"pre-roll clamped at the first frame", ".####....", Roll(5, 0), {{1, 5, true, Range(0, 5), {}}}},
      {"motion from the first frame", "#####.....", Roll(0, 0), {{0, 5, true, Range(0, 5), {}}}},
      {"motion to the end: post-roll clamped at the end", "......####", Roll(1, 4), {{6, 10, true, Range(5, 10), {}}}},
      {"shorter than the minimum: not kept, no post-roll", "..###......", Roll(1, 3), {{2, 5, false, Range(1, 5), {}}}},
      {"two events, clips of their own sharing frames", "..####..####....", Roll(2, 2),
       {{2, 6, true, Range(0, 8), {}}, {8, 12, true, Range(6, 14), {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<PlannedClip> clips = Plan(c.answers, c.roll);
    ASSERT_EQ(clips.size(), c.clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
      EXPECT_EQ(clips[i].startFrame, c.clips[i].startFrame) << "clip " << i;
      EXPECT_EQ(clips[i].endFrame, c.clips[i].endFrame) << "clip " << i;
      EXPECT_EQ(clips[i].kept, c.clips[i].kept) << "clip " << i;
      EXPECT_EQ(clips[i].frames, c.clips[i].frames) << "clip " << i;
    }
  }
}

// The recorder writes one file per stretch of motion: an event that starts
// while the last one's file still takes its post-roll goes on in it, and a
// later one's pre-roll never repeats a frame already written.
TEST(EventPlanner, OneClipKeepsEveryFrameOnceAcrossCloseEvents) {
  const std::vector<PlannedClip> joined = Plan("..####..####......", Roll(2, 3, Overlap::OneClip));
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0].startFrame, 2);
  EXPECT_EQ(joined[0].endFrame, 12);
  EXPECT_TRUE(joined[0].kept);
  EXPECT_EQ(joined[0].frames, Range(0, 15));

  const std::vector<PlannedClip> apart = Plan("..####....####....", Roll(3, 2, Overlap::OneClip));
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_EQ(apart[0].frames, Range(0, 8));
  EXPECT_EQ(apart[1].frames, Range(8, 16));  // its pre-roll starts after the first clip's last frame
}

// Where the scan left frames out, motion found in the frame after them may
// have begun in them: the event starts at the first left out, as far back as
// leftOutFrames and never before the last event's end.
TEST(EventPlanner, AnEventFoundAfterLeftOutFramesStartsAtTheFirstOfThem) {
  struct Case {
    const char* name;
    std::int64_t beganEarlier;  // said by the frame that triggers, frame 10
    std::int64_t lastEnd;       // of an earlier event, or 0
    std::int64_t start;
  };
  for (const Case c : {Case{"two left out", 2, 0, 8}, Case{"more than are held", 9, 0, 6},
                       Case{"not into the last event", 3, 9, 9}}) {
    SCOPED_TRACE(c.name);
    RollSettings roll = Roll(1, 0);
    roll.leftOutFrames = 4;
    EventPlanner planner(SceneSpliceRules(), roll);
    std::vector<std::int64_t> frames;
    std::int64_t start = -1;
    for (std::int64_t k = 0; k < 16; ++k) {
      const bool moving = k >= 10 && k < 13;
      const bool earlier = c.lastEnd > 0 && k >= c.lastEnd - 5 && k < c.lastEnd;
      for (const ClipAction& action :
           planner.Step({k, k, k * 0.2}, moving || earlier ? kSceneMoving : 0, k == 10 ? c.beganEarlier : 0)) {
        if (action.kind == ClipAction::Kind::Close && action.record.startFrame >= 6) {
          start = action.record.startFrame;
          EXPECT_DOUBLE_EQ(action.record.startTime, start * 0.2);
        }
        if (action.kind == ClipAction::Kind::Frame && k >= 10) frames.push_back(action.frameIndex);
      }
    }
    EXPECT_EQ(start, c.start);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), c.start - 1);  // with its pre-roll frame
  }
}

// A long event goes on across its file's segments: cut every segmentFrames
// frames of the file (pre-roll included), never between events.
TEST(EventPlanner, SegmentsCutALongEventsFileAndTheEventGoesOn) {
  RollSettings roll = Roll(2, 1, Overlap::OneClip);
  roll.segmentFrames = 5;
  const std::vector<PlannedClip> clips = Plan("...############.....####...", roll);
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].startFrame, 3);
  EXPECT_EQ(clips[0].endFrame, 15);
  EXPECT_EQ(clips[0].frames, Range(1, 16));
  EXPECT_EQ(clips[0].cuts, (std::vector<std::int64_t>{6, 11}));
  EXPECT_EQ(clips[1].frames, Range(18, 25));
  EXPECT_EQ(clips[1].cuts, (std::vector<std::int64_t>{23}));
}

// The roll is given in seconds of the recording, and holds at 5 frames a
// second as at 30.
TEST(EventPlanner, RollInSecondsAtTheRecordingsRate) {
  for (const double fps : {5.0, 25.0, 30.0}) {
    const RollSettings roll = RollSettings::FromSeconds(1.0, 2.0, fps);
    EXPECT_EQ(roll.beforeFrames, static_cast<std::int64_t>(fps)) << fps;
    EXPECT_EQ(roll.afterFrames, static_cast<std::int64_t>(2 * fps)) << fps;
    EXPECT_DOUBLE_EQ(roll.frameDurationSeconds, 1.0 / fps);
  }
  SpliceSettings fixed = SceneSpliceRules();
  fixed.dropMode = DropMode::Seconds;
  fixed.dropValue = 3;
  EXPECT_EQ(ForRate(fixed, 5.0).dropFrames, 15);
  EXPECT_EQ(ForRate(fixed, 30.0).dropFrames, 90);
}

}  // namespace
}  // namespace motion
