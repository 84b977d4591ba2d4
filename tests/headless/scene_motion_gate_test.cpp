// The recorder's motion gate on grey pictures with sensor noise: it learns
// each new scene, follows a change of the picture's size, and says when its
// watched region misses the picture.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

#include "motion/detector_settings.h"
#include "headless/scene_motion_gate.h"

namespace {

using headless::Motion;

struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using OwnedFrame = std::unique_ptr<AVFrame, FrameFree>;

// A mid-grey picture with noise; a bright square in the middle when `object`.
OwnedFrame Picture(int width, int height, bool object, cv::RNG& rng) {
  OwnedFrame frame(av_frame_alloc());
  frame->format = AV_PIX_FMT_GRAY8;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  cv::Mat grey(height, width, CV_8UC1, frame->data[0], static_cast<std::size_t>(frame->linesize[0]));
  grey.setTo(110);
  cv::Mat noise(height, width, CV_8UC1);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 8);
  grey += noise;
  if (object) grey(cv::Rect(width / 3, height / 3, width / 4, height / 4)).setTo(230);
  return frame;
}

// Feeds `count` pictures and returns the last verdict.
Motion FeedPictures(headless::MotionGate& gate, int width, int height, bool object, int count, cv::RNG& rng,
                    QString* problem) {
  Motion motion = Motion::Still;
  for (int i = 0; i < count && motion != Motion::CannotWatch; ++i)
    motion = gate.Feed(*Picture(width, height, object, rng), problem);
  return motion;
}

TEST(SceneMotionGate, LearnsEachSceneAndFollowsANewPictureSize) {
  cv::RNG rng(5);
  QString problem;
  headless::SceneMotionGate gate(nullptr);
  gate.Reset(25);
  // Noise alone is not motion, also once the first second is learnt.
  EXPECT_EQ(FeedPictures(gate, 64, 48, false, 40, rng, &problem), Motion::Still);
  EXPECT_EQ(FeedPictures(gate, 64, 48, true, 1, rng, &problem), Motion::Moving);
  // Moving until the picture has been still for the hold (half a second),
  // as the batch splicer's scene detector decides.
  EXPECT_EQ(FeedPictures(gate, 64, 48, false, 6, rng, &problem), Motion::Moving);
  EXPECT_EQ(FeedPictures(gate, 64, 48, false, 7, rng, &problem), Motion::Still);
  // The source now delivers a larger picture: the gate learns it anew (its
  // first picture has nothing to compare with, and what it held and then
  // left is soon background), then finds objects in it.
  EXPECT_EQ(FeedPictures(gate, 96, 72, true, 1, rng, &problem), Motion::Still);
  EXPECT_EQ(FeedPictures(gate, 96, 72, false, 30, rng, &problem), Motion::Still);
  EXPECT_EQ(FeedPictures(gate, 96, 72, true, 1, rng, &problem), Motion::Moving);
  // A reopened source at 5 pictures a second is learnt for 5 pictures.
  gate.Reset(5);
  EXPECT_EQ(FeedPictures(gate, 96, 72, false, 6, rng, &problem), Motion::Still);
  EXPECT_EQ(FeedPictures(gate, 96, 72, true, 1, rng, &problem), Motion::Moving);
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
}

// Something that appears and stays is motion for the settle time (and the
// hold after it), then part of the scene; when it goes, the scene it covered
// is still again at once.
TEST(SceneMotionGate, WhatComesToRestIsMotionForTheSettleTime) {
  struct Case {
    double settleSeconds;
    Motion afterOneAndAHalfSeconds;
    Motion whenItLeaves;  // still, or held while it was still motion
  };
  for (const Case c : {Case{0.75, Motion::Still, Motion::Still}, Case{3.0, Motion::Moving, Motion::Moving}}) {
    SCOPED_TRACE(c.settleSeconds);
    auto settings = std::make_shared<motion::DetectorSettings>();
    settings->settleSeconds = c.settleSeconds;
    cv::RNG rng(7);
    QString problem;
    headless::SceneMotionGate gate(settings);
    gate.Reset(25);
    EXPECT_EQ(FeedPictures(gate, 64, 48, false, 30, rng, &problem), Motion::Still);
    EXPECT_EQ(FeedPictures(gate, 64, 48, true, 1, rng, &problem), Motion::Moving);
    EXPECT_EQ(FeedPictures(gate, 64, 48, true, 37, rng, &problem), c.afterOneAndAHalfSeconds);
    EXPECT_EQ(FeedPictures(gate, 64, 48, false, 1, rng, &problem), c.whenItLeaves);
    EXPECT_EQ(FeedPictures(gate, 64, 48, false, 13, rng, &problem), Motion::Still);
  }
}

TEST(SceneMotionGate, ARegionOutsideThePictureCannotBeWatched) {
  auto settings = std::make_shared<motion::DetectorSettings>();
  settings->regions.push_back({100, 0, 20, 20});
  cv::RNG rng(6);
  QString problem;
  headless::SceneMotionGate gate(settings);
  gate.Reset(25);
  // Inside a 160 x 120 picture it is watched; a 64 x 48 one misses it.
  EXPECT_EQ(FeedPictures(gate, 160, 120, false, 5, rng, &problem), Motion::Still);
  EXPECT_EQ(FeedPictures(gate, 64, 48, false, 1, rng, &problem), Motion::CannotWatch);
  EXPECT_TRUE(problem.contains("nothing of the 64 x 48 picture is watched")) << problem.toStdString();
}

}  // namespace
