// The scene detector on painted grey pictures: what must never count
// (sensor noise, the codec's key-frame pulses, changes of light, objects
// below the smallest size or outside the watched area) and what must count
// at once (an object of the smallest size), at two picture sizes.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <functional>
#include <string>

#include "motion/scene_detector.h"

namespace motion {
namespace {

// A textured still scene: blocks of many grey levels with a fine grain.
cv::Mat Scene(cv::Size size) {
  cv::RNG rng(5);
  cv::Mat scene(size, CV_8UC1, cv::Scalar(110));
  for (int i = 0; i < 60; ++i) {
    const int w = rng.uniform(size.width / 20, size.width / 5), h = rng.uniform(size.height / 20, size.height / 4);
    cv::rectangle(scene, cv::Rect(rng.uniform(0, size.width), rng.uniform(0, size.height), w, h),
                  cv::Scalar(rng.uniform(40, 200)), cv::FILLED);
  }
  cv::Mat grain(size, CV_16SC1);
  rng.fill(grain, cv::RNG::NORMAL, 0, 12);
  cv::Mat textured;
  cv::add(scene, grain, textured, cv::noArray(), CV_8UC1);
  return textured;
}

struct Scenario {
  const char* name;
  // Paints frame i over a copy of the scene (float, grey levels) before
  // the sensor noise is added; shares of the picture, so that both sizes
  // see the same thing.
  std::function<void(int i, cv::Mat& picture)> paint;
  bool noiseFrozenBetweenKeyFrames = false;  // a codec that copies still pictures
  std::function<bool(int i)> shouldMove;     // frames that must be found; the rest must not be
  cv::Rect2d unwatched;                      // shares of the picture
  cv::Rect2d watchedOnly;                    // shares of the picture; empty: all but `unwatched`
};

cv::Rect Share(const cv::Rect2d& r, cv::Size size) {
  return cv::Rect(static_cast<int>(r.x * size.width), static_cast<int>(r.y * size.height),
                  static_cast<int>(r.width * size.width), static_cast<int>(r.height * size.height));
}

// A square object of `share` of the picture's area, its top left at (x, y).
void Object(cv::Mat& picture, double share, double x, double y, double level) {
  const int side = static_cast<int>(std::sqrt(share * picture.total()));
  cv::rectangle(picture, cv::Rect(static_cast<int>(x * picture.cols), static_cast<int>(y * picture.rows), side, side),
                cv::Scalar(level), cv::FILLED);
}

const auto kNever = [](int) { return false; };
constexpr int kFrames = 130;
constexpr int kLearn = 25;
constexpr int kHold = 6;

std::vector<Scenario> Scenarios() {
  // The smallest object counted is 0.05 % of the picture; the trigger 0.1 %
  // of the watched area.
  return {
      {"noise only", [](int, cv::Mat&) {}, false, kNever, {}, {}},
      {"key-frame pulses: new noise every 25 frames, copied in between", [](int, cv::Mat&) {}, true, kNever, {}, {}},
      {"light fading slowly to 60 %", [](int i, cv::Mat& p) { p *= 1.0 - 0.4 * std::min(1.0, std::max(0, i - 40) / 80.0); },
       false, kNever, {}, {}},
      {"auto exposure jumping 25 % up and back",
       [](int i, cv::Mat& p) { p *= (i >= 60 && i < 100) ? 1.25 : 1.0; }, false, kNever, {}, {}},
      {"six objects, together above the trigger, each below the smallest size",
       [](int i, cv::Mat& p) {
         for (int k = 0; k < 6 && i >= 60; ++k) Object(p, 0.0003, 0.1 + 0.13 * k + i * 0.001, 0.4, 20);
       },
       false, kNever, {}, {}},
      {"object of 0.2 % from frame 60 to 99",
       [](int i, cv::Mat& p) { if (i >= 60 && i < 100) Object(p, 0.002, 0.2 + i * 0.002, 0.5, 230); }, false,
       [](int i) { return i >= 60 && i < 100; }, {}, {}},
      {"the same object, not watched", [](int i, cv::Mat& p) { if (i >= 60 && i < 100) Object(p, 0.002, 0.6 + i * 0.001, 0.5, 230); },
       false, kNever, {0.5, 0.0, 0.5, 1.0}, {}},
      {"an object filling most of a small watched square (a doorway)",
       [](int i, cv::Mat& p) { if (i >= 70 && i < 90) Object(p, 0.0008, 0.365 + (i - 70) * 0.0002, 0.51, 230); },
       false, [](int i) { return i >= 70 && i < 90; }, {}, {0.36, 0.5, 0.04, 0.05}},
      {"object among pulses and fading light",
       [](int i, cv::Mat& p) {
         p *= 1.0 - 0.3 * i / double(kFrames);
         if (i >= 80 && i < 110) Object(p, 0.004, 0.1 + i * 0.003, 0.2, 15);
       },
       true, [](int i) { return i >= 80 && i < 110; }, {}, {}},
  };
}

class SceneDetectorTest : public ::testing::TestWithParam<cv::Size> {};

TEST_P(SceneDetectorTest, FindsObjectsAndNothingElse) {
  const cv::Size size = GetParam();
  const cv::Mat scene = Scene(size);
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(std::string(s.name) + " at " + std::to_string(size.width) + " x " + std::to_string(size.height));
    SceneSettings settings;
    settings.learnFrames = kLearn;
    settings.holdFrames = kHold;
    cv::Mat watched;
    if (!s.unwatched.empty()) {
      watched = cv::Mat(size, CV_8UC1, cv::Scalar(255));
      watched(Share(s.unwatched, size)).setTo(0);
    }
    if (!s.watchedOnly.empty()) {
      watched = cv::Mat(size, CV_8UC1, cv::Scalar(0));
      watched(Share(s.watchedOnly, size)).setTo(255);
    }
    SceneDetector detector(settings, size, watched);
    cv::RNG rng(17);
    cv::Mat noise(size, CV_32FC1);
    std::vector<int> wrong;
    int lastMoving = -1;
    for (int i = 0; i < kFrames; ++i) {
      if (!s.noiseFrozenBetweenKeyFrames || i % 25 == 0) rng.fill(noise, cv::RNG::NORMAL, 0, 4.0);
      cv::Mat picture;
      scene.convertTo(picture, CV_32FC1);
      s.paint(i, picture);
      picture += noise;
      cv::Mat grey;
      picture.convertTo(grey, CV_8UC1);
      const SceneReading reading = detector.Feed(grey);
      if (reading.moving != s.shouldMove(i)) wrong.push_back(i);
      if (reading.moving) lastMoving = i;
      // The trigger holds through kHold still frames, then falls.
      if (lastMoving >= 0 && i > lastMoving) {
        EXPECT_EQ(reading.triggered, i - lastMoving < kHold) << "frame " << i;
      }
    }
    std::string frames;
    for (int i : wrong) frames += std::to_string(i) + " ";
    EXPECT_TRUE(wrong.empty()) << "frames judged wrongly: " << frames;
  }
}

// Every other frame left out of decoding: a held frame repeats the reading
// before it, and the hold after the motion lasts kHold frames from the last
// moving frame looked at (the motion may have ended in the frame after it);
// the first moving frame says the motion may have begun in the frame left
// out before it.
TEST(SceneDetectorHold, AFrameNotLookedAtRepeatsTheLastReadingAndCountsTowardsTheHold) {
  const cv::Size size(320, 240);
  const cv::Mat scene = Scene(size);
  SceneSettings settings;
  settings.learnFrames = kLearn;
  settings.holdFrames = kHold;
  SceneDetector detector(settings, size, {});
  cv::RNG rng(17);
  cv::Mat noise(size, CV_32FC1);
  SceneReading before;
  int lastMoving = -1, lastMovingSeen = -1;
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    SceneReading reading;
    if (i % 2 == 1) {
      reading = detector.Hold();
      EXPECT_EQ(reading.moving, before.moving);
      EXPECT_EQ(reading.changedShare, before.changedShare);
    } else {
      rng.fill(noise, cv::RNG::NORMAL, 0, 4.0);
      cv::Mat picture;
      scene.convertTo(picture, CV_32FC1);
      if (i >= 60 && i < 100) Object(picture, 0.002, 0.2 + i * 0.002, 0.5, 230);
      picture += noise;
      cv::Mat grey;
      picture.convertTo(grey, CV_8UC1);
      reading = detector.Feed(grey);
      EXPECT_EQ(reading.moving, i >= 60 && i < 100);
      EXPECT_EQ(reading.leftOutBefore, i == 60 ? 1 : 0);
      if (reading.moving) lastMovingSeen = i;
    }
    if (reading.moving) lastMoving = i;
    if (lastMovingSeen >= 0 && i > lastMovingSeen) {
      EXPECT_EQ(reading.triggered, i - lastMovingSeen < kHold);
    }
    before = reading;
  }
  EXPECT_EQ(lastMoving, 99);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SceneDetectorTest, ::testing::Values(cv::Size(320, 240), cv::Size(640, 480)),
                         [](const auto& info) { return std::to_string(info.param.width) + "x" + std::to_string(info.param.height); });

}  // namespace
}  // namespace motion
