// The bundled sample spool, as the editor sees it: its bursts of motion
// reach the default trigger level (128) with the image tools' motion delta,
// and its still frames stay far below it.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/engine/engine_test_support.h"
#include "video/engine/opencv_image_tools.h"

namespace {

TEST(SampleSpool, BurstsReachTheTriggerLevelAndStillFramesDoNot) {
  auto engine = enginetest::MakeEngine({QStringLiteral(ORDVANE_SAMPLE_SPOOL)});
  ASSERT_TRUE(engine->Init()) << engine->LastError();
  ASSERT_EQ(engine->FrameCount(), 250);
  video::engine::OpenCvImageTools tools(engine->Images());
  const video::ImageHandle colour = engine->CreateImage();
  const video::ImageHandle grey = engine->CreateGreyImage();
  const video::ImageHandle motion = engine->CreateGreyImage();

  std::vector<int> triggered;  // frames whose delta reaches 128
  int stillMaximum = 0;
  for (int frame = 0; frame < 250; ++frame) {
    ASSERT_EQ(engine->Capture(colour), 1);
    engine->Capture(grey);
    ASSERT_TRUE(tools.MotionImage(grey, motion));
    const std::int32_t sum = tools.SumRect(motion, 0, 0, engine->ImageWidth(motion), engine->ImageHeight(motion));
    const int delta = static_cast<int>(std::floor(std::sqrt(double(sum)) / 10 + 0.5));
    if (delta >= 128) {
      triggered.push_back(frame);
    } else {
      stillMaximum = std::max(stillMaximum, delta);
    }
  }
  // Three runs of motion, each long enough for a splice of at least 4 frames.
  int runs = 0;
  for (std::size_t i = 0; i < triggered.size(); ++i)
    if (i == 0 || triggered[i] != triggered[i - 1] + 1) ++runs;
  EXPECT_EQ(runs, 3);
  EXPECT_GE(triggered.size(), 100u);
  EXPECT_LT(stillMaximum, 20);  // far below the level minus any drop margin
}

}  // namespace
