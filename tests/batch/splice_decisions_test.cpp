// The splice decisions and the clips made from them, on delta sequences.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "batch/clips/clip_planner.h"
#include "batch/clips/splice_tracker.h"

namespace batch {
namespace {

struct Clip {
  std::int64_t start, end, first, clipEnd;
  bool kept;
  std::vector<std::int64_t> frames;  // in the order they were handed over
};

// Runs the planner over the deltas (one per frame) and collects every clip.
std::vector<Clip> Plan(const std::vector<std::int16_t>& deltas, SpliceSettings splice, RollSettings roll = {}) {
  EventPlanner planner(splice, roll);
  std::map<int, Clip> open;
  std::vector<Clip> done;
  auto apply = [&](const std::vector<ClipAction>& actions) {
    for (const ClipAction& a : actions) {
      switch (a.kind) {
        case ClipAction::Kind::Open: open[a.clipId] = Clip{}; break;
        case ClipAction::Kind::Frame: open.at(a.clipId).frames.push_back(a.frameIndex); break;
        case ClipAction::Kind::Close: {
          Clip clip = open.at(a.clipId);
          clip.start = a.record.startFrame;
          clip.end = a.record.endFrame;
          clip.first = a.record.firstFrame;
          clip.clipEnd = a.record.clipEnd;
          clip.kept = a.record.kept;
          done.push_back(clip);
          open.erase(a.clipId);
          break;
        }
      }
    }
  };
  for (std::size_t k = 0; k < deltas.size(); ++k) {
    const auto index = static_cast<std::int64_t>(k);
    apply(planner.Step({index, index, index / 25.0}, deltas[k]));
  }
  apply(planner.Finish(static_cast<std::int64_t>(deltas.size())));
  EXPECT_TRUE(open.empty());
  return done;
}

std::vector<std::int64_t> Range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> frames;
  for (std::int64_t k = from; k < to; ++k) frames.push_back(k);
  return frames;
}

// Deltas of `count` frames: 0 except `high` on [from, to) for each burst.
std::vector<std::int16_t> Deltas(int count, std::vector<std::pair<int, int>> bursts, std::int16_t high = 200) {
  std::vector<std::int16_t> deltas(static_cast<std::size_t>(count), 0);
  for (auto [from, to] : bursts)
    for (int k = from; k < to; ++k) deltas[static_cast<std::size_t>(k)] = high;
  return deltas;
}

SpliceSettings Threshold(std::int16_t level = 128, std::int16_t drop = 2) {
  SpliceSettings s;
  s.triggerLevel = level;
  s.dropMode = DropMode::Threshold;
  s.dropValue = drop;
  return s;
}

TEST(SpliceDecisions, ThresholdSpliceStartsAfterItsTriggerFrameAndHoldsTheFrameThatEndsIt) {
  // Frames 10..19 move; frame 20 is the first still one. The analysis of
  // frame 10 starts the splice at CurrentFrame 11; the analysis of frame 20
  // ends it at 21, with frame 20 in it.
  const auto clips = Plan(Deltas(40, {{10, 20}}), Threshold());
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].start, 11);
  EXPECT_EQ(clips[0].end, 21);
  EXPECT_TRUE(clips[0].kept);
  EXPECT_EQ(clips[0].frames, Range(11, 21));
}

TEST(SpliceDecisions, ThresholdHysteresisAndLevelEdges) {
  struct Case {
    const char* name;
    std::vector<std::int16_t> deltas;
    std::int16_t level;
    std::vector<std::pair<std::int64_t, std::int64_t>> splices;  // start, end of every splice
  };
  const Case cases[] = {
      // A delta equal to the level starts; 126 holds (128 - 2); 125 ends.
      {"equal level starts, 126 holds, 125 ends", {0, 128, 126, 126, 126, 126, 125, 0}, 128, {{2, 7}}},
      {"one below the level does not start", {0, 127, 127, 127, 0}, 128, {}},
      // Level 0: the first frame starts a splice that no delta can end; it
      // runs to the end of the file.
      {"level 0 runs to the end", {0, 0, 0, 0, 0, 0}, 0, {{1, 6}}},
      // A second burst right after the end starts a new splice.
      {"restart after end", {200, 200, 0, 200, 200, 200, 200, 200, 0, 0}, 128, {{1, 3}, {4, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clips = Plan(c.deltas, Threshold(c.level));
    ASSERT_EQ(clips.size(), c.splices.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
      EXPECT_EQ(clips[i].start, c.splices[i].first);
      EXPECT_EQ(clips[i].end, c.splices[i].second);
    }
  }
}

TEST(SpliceDecisions, SplicesOfFewerThanMinFramesAreNotKept) {
  // Bursts of 3 and 4 frames give splices of 3 and 4 frames.
  const auto clips = Plan(Deltas(30, {{2, 5}, {12, 16}}), Threshold());
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].end - clips[0].start, 3);
  EXPECT_FALSE(clips[0].kept);
  EXPECT_EQ(clips[1].end - clips[1].start, 4);
  EXPECT_TRUE(clips[1].kept);

  SpliceSettings longer = Threshold();
  longer.minFrames = 5;
  EXPECT_FALSE(Plan(Deltas(30, {{12, 16}}), longer).at(0).kept);
}

TEST(SpliceDecisions, DropSecondsCountsTheRecordingsFramesAndChainsWithoutGaps) {
  SpliceSettings seconds;  // drop-seconds 2 at 25 fps: 50 frames
  ASSERT_EQ(seconds.dropMode, DropMode::Seconds);
  ASSERT_EQ(seconds.dropFrames, 50);
  // Motion on frames 10..119 of 200: splices of exactly 50 frames, each
  // starting where the last ended, until the motion stops.
  const auto clips = Plan(Deltas(200, {{10, 120}}), seconds);
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].start, 11);
  EXPECT_EQ(clips[0].end, 61);
  EXPECT_EQ(clips[0].frames, Range(11, 61));
  EXPECT_EQ(clips[1].start, 61);
  EXPECT_EQ(clips[1].end, 111);
  // Started by frame 110's motion, it lasts its 50 frames after the motion stops.
  EXPECT_EQ(clips[2].start, 111);
  EXPECT_EQ(clips[2].end, 161);
  // The delta falling does not end a drop-seconds splice.
  EXPECT_TRUE(clips[2].kept);
}

TEST(SpliceDecisions, DropSecondsSpliceCutByTheEndOfTheFile) {
  const auto clips = Plan(Deltas(30, {{20, 21}}), SpliceSettings{});
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].start, 21);
  EXPECT_EQ(clips[0].end, 30);
  EXPECT_TRUE(clips[0].kept);
  EXPECT_EQ(clips[0].frames, Range(21, 30));
}

TEST(SpliceDecisions, PreAndPostRollWidenKeptClipsClampedAtTheFilesEnds) {
  RollSettings roll;
  roll.beforeFrames = 25;
  roll.afterFrames = 25;
  // Splices [6, 16), [61, 71), [101, 111) in a file of 120 frames, and a
  // 2-frame splice [41, 43) that is not kept.
  const auto clips = Plan(Deltas(120, {{5, 15}, {40, 42}, {60, 70}, {100, 110}}), Threshold(), roll);
  ASSERT_EQ(clips.size(), 4u);
  struct Want {
    std::int64_t start, first, clipEnd;
    bool kept;
  };
  const Want want[] = {{6, 0, 41, true}, {41, 16, 43, false}, {61, 36, 96, true}, {101, 76, 120, true}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(clips[i].start, want[i].start);
    EXPECT_EQ(clips[i].first, want[i].first);
    EXPECT_EQ(clips[i].clipEnd, want[i].clipEnd);
    EXPECT_EQ(clips[i].kept, want[i].kept);
    if (want[i].kept) {
      EXPECT_EQ(clips[i].frames, Range(want[i].first, want[i].clipEnd));
    }
  }
}

}  // namespace
}  // namespace batch
