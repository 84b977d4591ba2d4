#include "batch/frame_analyser.h"

#include <algorithm>
#include <cmath>

#include "batch/media_reader.h"
#include "batch/motion_meter.h"
#include "batch/scene_frame_analyser.h"

namespace batch {

namespace {

// The editor's motion delta, against the editor's trigger level.
class EditorFrameAnalyser : public FrameAnalyser {
 public:
  explicit EditorFrameAnalyser(std::int16_t triggerLevel) : triggerLevel_(triggerLevel) {}
  AnalysedFrame Analyse(SharedFrame frame) override {
    // Measure takes over the frame reference, so `frame` must not be used after this line.
    const std::int16_t delta = meter_.Measure(std::move(frame));
    return {delta, static_cast<float>(delta)};
  }
  double MeasureTrigger() const override { return triggerLevel_; }
  std::string MeasureName() const override { return "motion delta"; }

 private:
  MotionMeter meter_;
  std::int16_t triggerLevel_;
};

// Rounds to the nearest frame, and negative times give 0: 0.5 s at 25 fps is 12.5, so 13 frames.
int FramesOf(double seconds, double fps) {
  return static_cast<int>(std::max<long long>(0, std::llround(seconds * fps)));
}

}  // namespace

std::unique_ptr<FrameAnalyser> MakeFrameAnalyser(const DetectorSettings& detector, const VideoInfo& info,
                                                 SpliceSettings& splice, std::string* error) {
  if (detector.kind == DetectorKind::Editor) return std::make_unique<EditorFrameAnalyser>(splice.triggerLevel);

  const cv::Size picture(info.width, info.height);
  const int factor = WorkingFactor(info.width, detector.workingWidth);
  if (info.width / factor < 8 || info.height / factor < 8) {
    *error = "the picture (" + std::to_string(info.width) + " x " + std::to_string(info.height) +
             ") is too small for the scene detector";
    return nullptr;
  }
  cv::Mat watched = WatchedArea(detector, picture, factor, error);
  if (watched.empty()) return nullptr;
  SceneSettings scene = detector.scene;
  const double fps = info.fps > 0 ? info.fps : 25.0;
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
    scene.minObjectShare = static_cast<double>(detector.minObjectPixels) / (static_cast<double>(info.width) * info.height);
  splice.triggerLevel = SceneFrameAnalyser::kTriggerLevel;
  return std::make_unique<SceneFrameAnalyser>(scene, picture, factor, watched, info.lowresShift, info.reducedBy);
}

}  // namespace batch
