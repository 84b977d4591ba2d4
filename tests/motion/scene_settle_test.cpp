// The scene detector on painted grey pictures where things come to rest:
// an object that passes leaves nothing behind, one that stops stops being
// motion after the settle time (in seconds, at any frame rate) and is
// motion again as soon as it moves, the place a parked object leaves is
// background again at once, a lamp switched on is learnt like a parked
// object, motion under way in the first picture is found from the second,
// and a camera that shakes by a pixel is not motion. Frames left out of
// decoding (Hold) change none of this by more than a frame or two.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "motion/scene_detector.h"

namespace motion {
namespace {

const cv::Size kSize(160, 120);
constexpr double kSettleSeconds = 1.0;
constexpr double kHoldSeconds = 0.25;

cv::Mat Textured() {
  cv::RNG rng(5);
  cv::Mat scene(kSize, CV_8UC1, cv::Scalar(110));
  for (int i = 0; i < 60; ++i)
    cv::rectangle(scene, cv::Rect(rng.uniform(0, kSize.width), rng.uniform(0, kSize.height), rng.uniform(8, 32),
                                  rng.uniform(6, 30)),
                  cv::Scalar(rng.uniform(40, 200)), cv::FILLED);
  cv::Mat grain(kSize, CV_16SC1);
  rng.fill(grain, cv::RNG::NORMAL, 0, 12);
  cv::Mat out;
  cv::add(scene, grain, out, cv::noArray(), CV_8UC1);
  return out;
}

// The whole picture moved by up to a pixel either way, ten times a second.
void Shake(double t, cv::Mat& picture) {
  const int step = static_cast<int>(t * 10.0);
  const double dx = (step * 7919 % 3) - 1, dy = (step * 104729 % 3) - 1;
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
  cv::warpAffine(picture.clone(), picture, shift, picture.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

// A 16 x 16 box whose left edge is at x(t) pixels; not drawn where x is NaN.
void Box(cv::Mat& picture, double x, int level) {
  if (std::isnan(x)) return;
  cv::rectangle(picture, cv::Rect(static_cast<int>(std::lround(x)), 50, 16, 16), cv::Scalar(level), cv::FILLED);
}

// Linear from a to b over [t0, t1], held before and after.
double Ramp(double t, double t0, double t1, double a, double b) {
  return a + (b - a) * std::clamp((t - t0) / (t1 - t0), 0.0, 1.0);
}

struct Expectation {
  double fromSeconds, toSeconds;  // frames with from <= t < to
  bool moving;
};

struct Case {
  const char* name;
  bool textured;
  std::function<void(double t, cv::Mat& picture)> paint;  // over the still scene
  std::vector<Expectation> expect;
  BackgroundModel background = BackgroundModel::Still;
};

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// What the detector may take to find a stop: the settle time and a little.
constexpr double kSettled = kSettleSeconds + 0.3;

std::vector<Case> Cases() {
  return {
      {"a box passes in 19 frames' time and is gone",
       false,
       [](double t, cv::Mat& p) { Box(p, t >= 2.0 && t < 2.76 ? Ramp(t, 2.0, 2.76, 10, 130) : kNan, 40); },
       {{2.1, 2.7, true}, {2.85, 8.0, false}}},
      {"a box moves, stops for 3 s, moves again",
       true,
       [](double t, cv::Mat& p) { Box(p, t < 5.0 ? Ramp(t, 1.5, 2.5, 10, 70) : Ramp(t, 5.0, 6.0, 70, 140), 230); },
       {{0.0, 1.4, false}, {1.6, 2.5, true}, {2.5 + kSettled, 5.0, false}, {5.1, 5.9, true}, {6.0 + kSettled, 8.0, false}}},
      {"a block drives in and parks; later it leaves, and its place is background at once",
       true,
       [](double t, cv::Mat& p) {
         const double x = t < 5.0 ? Ramp(t, 1.0, 2.0, -20, 60) : Ramp(t, 5.0, 6.0, 60, 170);
         if (x > -16 && x < 160) cv::rectangle(p, cv::Rect(static_cast<int>(x), 40, 36, 24), cv::Scalar(20), cv::FILLED);
       },
       {{1.1, 2.0, true}, {2.0 + kSettled, 5.0, false}, {5.1, 5.9, true}, {6.05, 8.0, false}}},
      {"a lamp lights a part of the picture and stays on",
       true,
       [](double t, cv::Mat& p) {
         if (t >= 2.0) p(cv::Rect(20, 20, 60, 50)) *= 1.35;
       },
       {{0.0, 2.0, false}, {2.0 + kSettled, 8.0, false}}},
      {"a box already moving in the first picture",
       true,
       [](double t, cv::Mat& p) { Box(p, Ramp(t, 0.0, 1.5, 10, 130), 230); },
       {{0.1, 1.45, true}, {1.5 + kSettled, 8.0, false}}},
      {"the camera shakes by a pixel",
       true,
       Shake,
       {{0.0, 8.0, false}}},
      {"the camera shakes by a pixel, moving-background model",
       true,
       Shake,
       {{0.0, 8.0, false}},
       BackgroundModel::Moving},
  };
}

SceneSettings SettingsAt(double fps, BackgroundModel background) {
  SceneSettings settings;
  settings.framesPerSecond = fps;
  settings.learnFrames = static_cast<int>(std::lround(fps * (background == BackgroundModel::Moving ? 5.0 : 1.0)));
  settings.holdFrames = std::max(1, static_cast<int>(std::lround(fps * kHoldSeconds)));
  settings.settleFrames = static_cast<int>(std::lround(fps * kSettleSeconds));
  settings.learnSettleFrames = std::max(1, static_cast<int>(std::lround(fps * 0.2)));
  settings.background = background;
  return settings;
}

enum class Looking { EveryFrame, TwoInThree };

// The per-frame `moving` of 8 s of the case at fps.
std::vector<bool> Watch(const Case& c, double fps, Looking looking) {
  const cv::Mat scene = c.textured ? Textured() : cv::Mat(kSize, CV_8UC1, cv::Scalar(128));
  SceneDetector detector(SettingsAt(fps, c.background), kSize, {});
  cv::RNG rng(17);
  cv::Mat noise(kSize, CV_32FC1);
  std::vector<bool> moving;
  const int frames = static_cast<int>(std::lround(8.0 * fps));
  for (int i = 0; i < frames; ++i) {
    if (looking == Looking::TwoInThree && i % 3 == 2) {
      moving.push_back(detector.Hold().moving);
      continue;
    }
    cv::Mat picture;
    scene.convertTo(picture, CV_32FC1);
    c.paint(i / fps, picture);
    rng.fill(noise, cv::RNG::NORMAL, 0, 3.0);
    picture += noise;
    cv::Mat grey;
    picture.convertTo(grey, CV_8UC1);
    moving.push_back(detector.Feed(grey).moving);
  }
  return moving;
}

TEST(SceneSettle, ChangesThatStaySettleInSecondsAtEveryFrameRate) {
  for (const Case& c : Cases()) {
    for (double fps : {5.0, 10.0, 25.0, 30.0}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(static_cast<int>(fps)) + " fps");
      const std::vector<bool> moving = Watch(c, fps, Looking::EveryFrame);
      std::string wrong;
      for (std::size_t i = 0; i < moving.size(); ++i) {
        const double t = static_cast<double>(i) / fps;
        for (const Expectation& e : c.expect)
          if (t >= e.fromSeconds && t < e.toSeconds && moving[i] != e.moving) wrong += std::to_string(i) + " ";
      }
      EXPECT_TRUE(wrong.empty()) << "frames judged wrongly: " << wrong;
    }
  }
}

// The stretches of motion, as [first, last] frame pairs.
std::vector<std::pair<int, int>> Stretches(const std::vector<bool>& moving) {
  std::vector<std::pair<int, int>> stretches;
  for (int i = 0; i < static_cast<int>(moving.size()); ++i) {
    if (!moving[static_cast<std::size_t>(i)]) continue;
    if (!stretches.empty() && stretches.back().second == i - 1)
      stretches.back().second = i;
    else
      stretches.push_back({i, i});
  }
  return stretches;
}

TEST(SceneSettle, LeavingFramesOutFindsTheSameStretchesWithinTwoFrames) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const auto every = Stretches(Watch(c, 25.0, Looking::EveryFrame));
    const auto some = Stretches(Watch(c, 25.0, Looking::TwoInThree));
    ASSERT_EQ(every.size(), some.size());
    for (std::size_t i = 0; i < every.size(); ++i) {
      EXPECT_NEAR(every[i].first, some[i].first, 2) << "stretch " << i;
      EXPECT_NEAR(every[i].second, some[i].second, 2) << "stretch " << i;
    }
  }
}

}  // namespace
}  // namespace motion
