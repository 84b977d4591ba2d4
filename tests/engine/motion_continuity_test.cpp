// The motion image compares a frame with the one read before it; after a
// load, a rewind or a step back the frame read next does not follow the one
// before, so it must show no motion (else every replay would start with a
// false splice).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "tests/engine/engine_test_support.h"
#include "video/engine/opencv_image_tools.h"

namespace {

using Codec = test::SyntheticSpec::Codec;

struct Jump {
  const char* name;
  std::function<void(video::engine::VideoEngine&)> make;
};

const Jump kJumps[] = {
    {"rewind", [](video::engine::VideoEngine& e) { e.RewindSource(); }},
    {"step_back", [](video::engine::VideoEngine& e) { e.StepBack(), e.StepBack(); }},
    // Another spool of the same size (the second answer of the file choice).
    {"reload", [](video::engine::VideoEngine& e) { e.Close(), e.Init(); }},
};

class MotionAcrossJumps : public ::testing::TestWithParam<Jump> {};

TEST_P(MotionAcrossJumps, FirstFrameAfterAJumpShowsNoMotion) {
  QTemporaryDir dir;
  QStringList spools;
  for (const char* name : {"first.avi", "second.avi"}) {
    spools << dir.filePath(name);
    std::string error;
    ASSERT_TRUE(test::WriteSyntheticVideo(enginetest::Spec(spools.back().toStdString(), Codec::H264BFrames, 12),
                                          test::PaintIndex, &error))
        << error;
  }
  auto engine = enginetest::MakeEngine(spools);
  ASSERT_TRUE(engine->Init());
  video::engine::OpenCvImageTools tools(engine->Images());
  const video::ImageHandle colour = engine->CreateImage();
  const video::ImageHandle grey = engine->CreateGreyImage();
  const video::ImageHandle motion = engine->CreateGreyImage();
  // What the player and the analysis do per frame: a colour read that moves
  // on, then the grey copy of that frame.
  auto motionOfNextFrame = [&] {
    EXPECT_GT(engine->Capture(colour), 0);
    EXPECT_GT(engine->Capture(grey), 0);
    EXPECT_TRUE(tools.MotionImage(grey, motion));
    return tools.SumRect(motion, 0, 0, engine->ImageWidth(motion), engine->ImageHeight(motion));
  };

  EXPECT_EQ(motionOfNextFrame(), 0) << "the first frame of a spool";
  for (int k = 1; k < 6; ++k) EXPECT_GT(motionOfNextFrame(), 0) << "frame " << k << " differs from the one before";
  GetParam().make(*engine);
  EXPECT_EQ(motionOfNextFrame(), 0) << "the first frame after the jump";
  EXPECT_GT(motionOfNextFrame(), 0) << "the frame after it follows on again";
}

INSTANTIATE_TEST_SUITE_P(Jumps, MotionAcrossJumps, ::testing::ValuesIn(kJumps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
