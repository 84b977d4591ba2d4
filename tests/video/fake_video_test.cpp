/*
 * Pins down how the fake video component and its fake tools behave: queued results come before
 * defaults, and both record their calls in one log.
 */
#include <gtest/gtest.h>

#include "video/fake/fake_video.h"

using video::fake::FakeTools;
using video::fake::FakeVideo;

TEST(FakeVideo, ScriptedResultsThenDefaultsAndOneLogAcrossBothComponents) {
  FakeVideo video;
  // The tools write into the log owned by video, so video is declared first and outlives them.
  FakeTools tools(video.log);
  video.script.Queue("Init", {0, 1});
  video.SetError(-3);

  EXPECT_FALSE(video.Init());
  EXPECT_EQ(video.LastError(), -3);
  EXPECT_TRUE(video.Init());
  EXPECT_TRUE(video.Init());
  EXPECT_EQ(video.CreateImage(), 1);
  EXPECT_EQ(video.CreateGreyImage(), 2);
  EXPECT_TRUE(tools.SobelFilter(2, 0));

  EXPECT_EQ(video.log.Texts(),
            QStringList({"Init()", "Init()", "Init()", "CreateImage()", "CreateGreyImage()", "SobelFilter(2, 0)"}));
  EXPECT_EQ(video.log.Calls().back().member, 1);
}

TEST(FakeVideo, CaptureMovesThePositionAndStepBackMovesItBack) {
  FakeVideo video;
  video.SetFrameCount(3);
  video.Capture(1);
  video.Capture(1);
  EXPECT_EQ(video.CurrentFrame(), 2);
  video.StepBack();
  video.StepBack();
  // Two captures are followed by three steps back, so the position has to stop at 0.
  video.StepBack();
  EXPECT_EQ(video.CurrentFrame(), 0);
}
