#include "headless/scene_motion_gate.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "media/luma_view.h"

namespace headless {

SceneMotionGate::SceneMotionGate(std::shared_ptr<const motion::DetectorSettings> settings)
    : settings_(settings ? std::move(settings) : std::make_shared<const motion::DetectorSettings>()) {}

SceneMotionGate::~SceneMotionGate() = default;

void SceneMotionGate::Reset(double framesPerSecond) {
  framesPerSecond_ = framesPerSecond > 0 ? framesPerSecond : 25.0;
  watcher_.reset();
}

Motion SceneMotionGate::Feed(const AVFrame& frame, QString* problem) {
  if (!watcher_ || frame.width != width_ || frame.height != height_) {
    motion::SceneSetup setup;
    std::string error;
    if (!motion::MakeSceneSetup(*settings_, cv::Size(frame.width, frame.height), framesPerSecond_, &setup, &error)) {
      *problem = QString("cannot watch for motion: %1").arg(QString::fromStdString(error));
      return Motion::CannotWatch;
    }
    watcher_ = std::make_unique<motion::SceneWatcher>(setup, cv::Size(frame.width, frame.height));
    width_ = frame.width;
    height_ = frame.height;
  }
  // The luma is read in place: the picture is not kept past this call.
  const cv::Mat luma = video::media::LumaOf(frame, converter_, grey_);
  const motion::SceneReading reading = watcher_->Feed(luma);
  lastShare_ = reading.changedShare;
  return reading.triggered ? Motion::Moving : Motion::Still;
}

}  // namespace headless
