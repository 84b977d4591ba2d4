#include "motion/scene_watcher.h"

#include <algorithm>
#include <cmath>

#include "motion/picture_reduction.h"

namespace motion {

namespace {

int FramesOf(double seconds, double fps) {
  return static_cast<int>(std::max<long long>(0, std::llround(seconds * fps)));
}

}  // namespace

bool MakeSceneSetup(const DetectorSettings& detector, cv::Size picture, double framesPerSecond, SceneSetup* setup,
                    std::string* error) {
  const int factor = WorkingFactor(picture.width, detector.workingWidth);
  if (picture.width / factor < 8 || picture.height / factor < 8) {
    *error = "the picture (" + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
             ") is too small for the scene detector";
    return false;
  }
  cv::Mat watched = WatchedArea(detector, picture, factor, error);
  if (watched.empty()) return false;
  SceneSettings scene = detector.scene;
  const double fps = framesPerSecond > 0 ? framesPerSecond : 25.0;
  // A scene that moves by itself takes longer to learn: its motion has to
  // be seen through at least once.
  const double learnSeconds =
      scene.background == BackgroundModel::Moving ? std::max(detector.learnSeconds, detector.learnMovingSeconds)
                                                  : detector.learnSeconds;
  scene.learnFrames = std::max(2, FramesOf(learnSeconds, fps));
  scene.holdFrames = std::max(1, FramesOf(detector.holdSeconds, fps));
  scene.framesPerSecond = fps;
  scene.settleFrames = std::max(1, FramesOf(detector.settleSeconds, fps));
  scene.learnSettleFrames = std::max(1, FramesOf(detector.learnSettleSeconds, fps));
  scene.shakeRadius = std::clamp((detector.shakePixels + factor - 1) / factor, detector.shakePixels > 0 ? 1 : 0, 3);
  if (detector.minObjectPixels > 0)
    scene.minObjectShare =
        static_cast<double>(detector.minObjectPixels) / (static_cast<double>(picture.width) * picture.height);
  setup->scene = scene;
  setup->factor = factor;
  setup->watched = watched;
  return true;
}

SceneWatcher::SceneWatcher(const SceneSetup& setup, cv::Size pictureSize)
    : detector_(setup.scene, cv::Size(pictureSize.width / setup.factor, pictureSize.height / setup.factor),
                setup.watched),
      factor_(setup.factor),
      picture_(pictureSize) {}

SceneReading SceneWatcher::Feed(const cv::Mat& luma) {
  if (luma.type() != CV_8UC1 || luma.size() != picture_) return detector_.Hold();
  const cv::Size working = detector_.FrameSize();
  const cv::Mat whole = luma(cv::Rect(0, 0, working.width * factor_, working.height * factor_));
  // At the working size already, the picture is read where it lies.
  if (factor_ > 1) AverageBlocks(whole, factor_, reduced_);
  return detector_.Feed(factor_ > 1 ? reduced_ : whole);
}

}  // namespace motion
