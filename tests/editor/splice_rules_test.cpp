/*
 * Checks the splice decisions and texts as plain functions, without widgets or video. Most inputs
 * sit on either side of the value where an answer flips, so a changed comparison or rounding shows
 * up at once.
 */
#include <gtest/gtest.h>

#include <climits>

#include "editor/splicer/splice_rules.h"

namespace editor::rules {
namespace {

TEST(SpliceRules, MotionDeltaRoundsHalvesUp) {
  struct Case {
    std::int32_t sum;
    std::int16_t delta;
  };
  // The pairs fit a rounded square root of sum / 100: 625 gives 2.5 and becomes 3, 5625 gives 7.5
  // and becomes 8, while 624 stays just under the half. The largest sum gives about 4634.1, which
  // still fits the 16-bit result.
  for (const Case c : {Case{0, 0}, {624, 2}, {625, 3}, {5625, 8}, {INT32_MAX, 4634}})
    EXPECT_EQ(MotionDeltaFromSum(c.sum), c.delta) << "sum " << c.sum;
}

TEST(SpliceRules, MotionTextInBothModes) {
  EXPECT_EQ(MotionText(true, 7, 128), "Trigger = 007 >= 128");
  // Three digits is a minimum width, so 4634 is not cut.
  EXPECT_EQ(MotionText(true, 4634, 5), "Trigger = 4634 >= 005");
  EXPECT_EQ(MotionText(false, 7, 128), " Motion = 7");
  EXPECT_EQ(MotionText(false, 0, 128), " Motion = 0");
}

TEST(SpliceRules, StartNeedsLevelSwitchNoTimerNoSplice) {
  EXPECT_TRUE(StartsSplice(128, 128, true, false, false)) << "reaching the level is enough";
  EXPECT_FALSE(StartsSplice(127, 128, true, false, false));
  EXPECT_FALSE(StartsSplice(200, 128, false, false, false));
  EXPECT_FALSE(StartsSplice(200, 128, true, true, false));
  EXPECT_FALSE(StartsSplice(200, 128, true, false, true));
  EXPECT_TRUE(StartsSplice(0, 0, true, false, false)) << "level 0 starts on every frame";
}

TEST(SpliceRules, ThresholdEndsBelowLevelMinusDrop) {
  // With level 128 and drop 2 the limit is 126, and only a delta strictly below it ends the
  // splice.
  EXPECT_FALSE(EndsOnThreshold(126, 128, 2));
  EXPECT_TRUE(EndsOnThreshold(125, 128, 2));
  EXPECT_FALSE(EndsOnThreshold(0, 0, 9)) << "nothing is below 0 - drop";
}

TEST(SpliceRules, KeptFromFourFrames) {
  EXPECT_FALSE(IsKept(3));
  EXPECT_TRUE(IsKept(4));
  EXPECT_FALSE(IsKept(-5)) << "Back during a splice";
}

TEST(SpliceRules, FileNamesAndCaptions) {
  EXPECT_EQ(SpliceFileName(0), "KQZT_0.avi");
  EXPECT_EQ(SpliceFileName(1234), "KQZT_1234.avi");
  // Above 32767, so the number must not pass through a signed 16-bit type.
  EXPECT_EQ(SpliceFileName(40000), "KQZT_40000.avi");
  EXPECT_EQ(DropSecondsCaption(5), "Drop 5 Seconds");
  EXPECT_EQ(DropThresholdCaption(5), "Drop on Theshold -5");
  EXPECT_EQ(DropThresholdCaption(9), "Drop on Theshold -9");
}

}  // namespace
}  // namespace editor::rules
