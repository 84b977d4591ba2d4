#pragma once
// The scene detector set up from plain settings for a source's pictures:
// its rates in frames of the source's rate, its working size and watched
// area, and (SceneWatcher) the picture reduction in front of it, so that
// every program that watches with it watches alike.

#include <opencv2/core.hpp>

#include <memory>
#include <string>

#include "motion/detector_settings.h"
#include "motion/scene_detector.h"

namespace motion {

struct SceneSetup {
  SceneSettings scene;  // in frames of the source's rate
  int factor = 1;       // from the source's picture to the working size
  cv::Mat watched;      // CV_8UC1 at the working size, 255 watched
};

// The detector's setup for pictures of pictureSize at framesPerSecond (0 or
// less: 25). False with a message for the user when the settings do not fit
// the picture (too small, nothing of it watched).
bool MakeSceneSetup(const DetectorSettings& detector, cv::Size pictureSize, double framesPerSecond, SceneSetup* setup,
                    std::string* error);

// The scene detector fed with whole pictures of the source's size, each
// reduced to the working size first. Not thread-safe; one per stream.
class SceneWatcher {
 public:
  explicit SceneWatcher(const SceneSetup& setup, cv::Size pictureSize);

  // luma: CV_8UC1 of the source's picture size (rows may have padding).
  // A picture of another size reads as still.
  SceneReading Feed(const cv::Mat& luma);

 private:
  SceneDetector detector_;
  int factor_ = 1;
  cv::Size picture_;
  cv::Mat reduced_;
};

}  // namespace motion
