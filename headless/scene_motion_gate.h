#pragma once
// The recorder's motion gate on the batch splicer's scene detector: made for
// real cameras, it learns the camera's noise and the codec's key-frame
// pulses from the pictures themselves, ignores changes of light, and counts
// only objects of the smallest size or more in the watched part of the
// picture. A picture moves when the detector finds motion in it alone; the
// recorder's --after does the waiting for stillness.
//
// After each Reset, and whenever the picture's size changes, the detector
// is made anew for the picture; it finds motion from the second picture on
// (with the moving-background model after five seconds, in which it learns
// what moves by itself), and something that comes to rest stops being
// motion after the settle time of the settings.

#include <cstdint>
#include <memory>

#include "headless/motion_gate.h"

namespace batch {
struct DetectorSettings;
class FrameAnalyser;
}  // namespace batch

namespace headless {

class SceneMotionGate : public MotionGate {
 public:
  // settings: sensitivity, smallest object, watched regions and mask (their
  // kind and hold are the gate's own); null: the defaults, the whole picture.
  explicit SceneMotionGate(std::shared_ptr<const batch::DetectorSettings> settings);
  ~SceneMotionGate() override;

  void Reset(double framesPerSecond) override;
  Motion Feed(const AVFrame& frame, QString* problem) override;

 private:
  std::shared_ptr<const batch::DetectorSettings> settings_;
  std::unique_ptr<batch::FrameAnalyser> analyser_;  // for pictures of width_ x height_
  double framesPerSecond_ = 25.0;
  int width_ = 0;
  int height_ = 0;
  std::int16_t triggerLevel_ = 0;  // on the analyser's scale: at or above it, moving
};

}  // namespace headless
