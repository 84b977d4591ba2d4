#pragma once
// The recorder's motion gate on the motion core's scene detector: made for
// real cameras, it learns the camera's noise and the codec's key-frame
// pulses from the pictures themselves, ignores changes of light, and counts
// only objects of the smallest size or more in the watched part of the
// picture. A picture moves while the detector is triggered: from the first
// picture it calls motion until the settings' hold of stillness has passed,
// as the batch splicer's scene detector decides.
//
// After each Reset, and whenever the picture's size changes, the detector
// is made anew for the picture; it finds motion from the second picture on
// (with the moving-background model after five seconds, in which it learns
// what moves by itself), and something that comes to rest stops being
// motion after the settle time of the settings.

#include <memory>

#include "headless/motion_gate.h"
#include "motion/detector_settings.h"
#include "motion/scene_watcher.h"
#include "media/frame_convert.h"

namespace headless {

class SceneMotionGate : public MotionGate {
 public:
  // settings: sensitivity, smallest object, watched regions and mask, the
  // times in seconds (their kind is the gate's own); null: the defaults, the
  // whole picture.
  explicit SceneMotionGate(std::shared_ptr<const motion::DetectorSettings> settings);
  ~SceneMotionGate() override;

  void Reset(double framesPerSecond) override;
  Motion Feed(const AVFrame& frame, QString* problem) override;

  double LastChangedShare() const override { return lastShare_; }

 private:
  double lastShare_ = 0.0;
  std::shared_ptr<const motion::DetectorSettings> settings_;
  std::unique_ptr<motion::SceneWatcher> watcher_;  // for pictures of width_ x height_
  video::media::FrameConverter converter_;
  cv::Mat grey_;
  double framesPerSecond_ = 25.0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace headless
