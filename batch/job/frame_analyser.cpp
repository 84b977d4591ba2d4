#include "batch/job/frame_analyser.h"

#include <algorithm>
#include <cmath>

#include "batch/scan/media_reader.h"
#include "batch/job/motion_meter.h"
#include "batch/job/scene_frame_analyser.h"
#include "motion/scene_watcher.h"

namespace batch {

namespace {

// The editor's motion delta, against the editor's trigger level.
class EditorFrameAnalyser : public FrameAnalyser {
 public:
  explicit EditorFrameAnalyser(std::int16_t triggerLevel) : triggerLevel_(triggerLevel) {}
  AnalysedFrame Analyse(video::media::AvSharedFrame frame) override {
    const std::int16_t delta = meter_.Measure(std::move(frame));
    return {delta, static_cast<float>(delta)};
  }
  double MeasureTrigger() const override { return triggerLevel_; }
  std::string MeasureName() const override { return "motion delta"; }

 private:
  MotionMeter meter_;
  std::int16_t triggerLevel_;
};

}  // namespace

std::unique_ptr<FrameAnalyser> MakeFrameAnalyser(const DetectorSettings& detector, const VideoInfo& info,
                                                 SpliceSettings& splice, std::string* error) {
  if (detector.kind == DetectorKind::Editor) return std::make_unique<EditorFrameAnalyser>(splice.triggerLevel);

  const cv::Size picture(info.width, info.height);
  motion::SceneSetup setup;
  if (!motion::MakeSceneSetup(detector, picture, info.fps, &setup, error)) return nullptr;
  // The scene detector judges the frame it is fed: an event begins there.
  const SpliceSettings rules = motion::SceneSpliceRules();
  splice.triggerLevel = rules.triggerLevel;
  splice.start = rules.start;
  return std::make_unique<SceneFrameAnalyser>(setup.scene, picture, setup.factor, setup.watched, info.lowresShift,
                                              info.reducedBy);
}

}  // namespace batch
