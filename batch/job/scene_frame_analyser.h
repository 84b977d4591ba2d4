#pragma once
// The scene detector on decoded frames: the luma plane is reduced by a whole
// factor (area averaging, which also averages the sensor noise down) and fed
// to the detector; the splice rules see its trigger as 255 or 0 against a
// level of 128.

#include <memory>
#include <string>

#include "batch/job/frame_analyser.h"
#include "motion/picture_reduction.h"
#include "motion/scene_detector.h"
#include "motion/splice_tracker.h"
#include "media/frame_convert.h"
#include "media/luma_view.h"

namespace batch {

using motion::AverageBlocks;
using motion::SceneDetector;
using motion::SceneReading;
using motion::WatchedArea;
using motion::WorkingFactor;

using video::media::LumaOf;

class SceneFrameAnalyser : public FrameAnalyser {
 public:
  static constexpr std::int16_t kTriggeredDelta = motion::kSceneMoving;

  // settings in frames; pictureSize is the source's; watched is at the reduced size.
  // The decoded frames are 2^lowresShift times smaller than pictureSize
  // (the decoder's own scaling); the rest of the factor is reduced here.
  // reducedBy > 1: the frames come already reduced by the whole factor, as
  // AverageBlocks makes them (pictureSize / factor, grey).
  SceneFrameAnalyser(const SceneSettings& settings, cv::Size pictureSize, int factor, const cv::Mat& watched,
                     int lowresShift = 0, int reducedBy = 1);

  AnalysedFrame Analyse(video::media::AvSharedFrame frame) override;
  // The detector holds its state: the left-out picture counts as moving
  // when the one before it did, and towards the hold otherwise.
  AnalysedFrame AnalyseStandIn(video::media::AvSharedFrame frame) override;
  double MeasureTrigger() const override { return triggerPercent_; }
  std::string MeasureName() const override { return "changed share of the watched area, %"; }

  const SceneReading& LastReading() const { return last_; }
  std::vector<MovingArea> MovingAreas() const override {
    return MovingAreasOf(detector_.LastChangedPixels(), detector_.MinObjectPixels(), pictureFactor_);
  }

 private:
  AnalysedFrame Answer() const;

  SceneDetector detector_;
  int factor_ = 1;  // from the decoded frame to the working size
  cv::Size decoded_;  // the decoded frames' size, whole factors of it
  int pictureFactor_ = 1;  // from the source picture to the working size
  double triggerPercent_ = 0.0;
  video::media::FrameConverter converter_;
  cv::Mat grey_;
  cv::Mat reduced_;
  SceneReading last_;
};

}  // namespace batch
