#include "headless/scene_motion_gate.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "batch/av_handles.h"
#include "batch/detector_settings.h"
#include "batch/frame_analyser.h"
#include "batch/media_reader.h"

namespace headless {

SceneMotionGate::SceneMotionGate(std::shared_ptr<const batch::DetectorSettings> settings)
    : settings_(settings ? std::move(settings) : std::make_shared<const batch::DetectorSettings>()) {}

SceneMotionGate::~SceneMotionGate() = default;

void SceneMotionGate::Reset(double framesPerSecond) {
  framesPerSecond_ = framesPerSecond > 0 ? framesPerSecond : 25.0;
  analyser_.reset();
}

Motion SceneMotionGate::Feed(const AVFrame& frame, QString* problem) {
  if (!analyser_ || frame.width != width_ || frame.height != height_) {
    batch::DetectorSettings detector = *settings_;
    detector.kind = batch::DetectorKind::Scene;
    // The recorder keeps --after seconds past the motion itself: the
    // detector's own wait for stillness would only add to it.
    detector.holdSeconds = 0.0;
    batch::VideoInfo info;
    info.width = frame.width;
    info.height = frame.height;
    info.fps = framesPerSecond_;
    // The splice settings only learn the detector's yes/no scale here.
    batch::SpliceSettings splice;
    std::string error;
    analyser_ = batch::MakeFrameAnalyser(detector, info, splice, &error);
    if (!analyser_) {
      *problem = QString("cannot watch for motion: %1").arg(QString::fromStdString(error));
      return Motion::CannotWatch;
    }
    width_ = frame.width;
    height_ = frame.height;
    triggerLevel_ = splice.triggerLevel;
  }
  // The analyser may keep the picture until the next one; a new reference
  // shares the buffers with the copy that goes to the file.
  AVFrame* copy = av_frame_clone(&frame);
  if (!copy) return Motion::Still;
  const batch::AnalysedFrame analysed = analyser_->Analyse(batch::SharedFrame(copy, video::media::AvFrameDeleter{}));
  return analysed.delta >= triggerLevel_ ? Motion::Moving : Motion::Still;
}

}  // namespace headless
