#pragma once
// The scene detector on decoded frames: the luma plane is reduced by a whole
// factor (area averaging, which also averages the sensor noise down) and fed
// to the detector; the splice rules see its trigger as 255 or 0 against a
// level of 128.

#include <memory>
#include <string>

#include "batch/frame_analyser.h"
#include "batch/scene_detector.h"
#include "video/media/frame_convert.h"

namespace batch {

// The whole factor that brings width down to about workingWidth (at least 1).
int WorkingFactor(int width, int workingWidth);

// Averages each factor x factor block of src (CV_8UC1) into one pixel of dst
// (src.cols / factor x src.rows / factor; a part block at the right or
// bottom edge is left out). The same pixels as cv::resize with INTER_AREA
// to that size, whose whole-factor path gathers every pixel on its own and
// cost as much as a sixth of a 1080p H.264 scan.
void AverageBlocks(const cv::Mat& src, int factor, cv::Mat& dst);

// The luma of frame as one byte a pixel: the decoded plane in place where
// the format has one, else converted into grey. Empty when it cannot be read.
cv::Mat LumaOf(const AVFrame& frame, video::media::FrameConverter& converter, cv::Mat& grey);

// The watched pixels at the working size (CV_8UC1, 255 watched) from the
// regions and the mask of `detector` over a picture of pictureSize; empty
// with a message when nothing of the picture is watched.
cv::Mat WatchedArea(const DetectorSettings& detector, cv::Size pictureSize, int factor, std::string* error);

class SceneFrameAnalyser : public FrameAnalyser {
 public:
  static constexpr std::int16_t kTriggeredDelta = 255;
  static constexpr std::int16_t kTriggerLevel = 128;

  // settings in frames; pictureSize is the source's; watched is at the reduced size.
  // The decoded frames are 2^lowresShift times smaller than pictureSize
  // (the decoder's own scaling); the rest of the factor is reduced here.
  // reducedBy > 1: the frames come already reduced by the whole factor, as
  // AverageBlocks makes them (pictureSize / factor, grey).
  SceneFrameAnalyser(const SceneSettings& settings, cv::Size pictureSize, int factor, const cv::Mat& watched,
                     int lowresShift = 0, int reducedBy = 1);

  AnalysedFrame Analyse(SharedFrame frame) override;
  // The detector holds its state: the left-out picture counts as moving
  // when the one before it did, and towards the hold otherwise.
  AnalysedFrame AnalyseStandIn(SharedFrame frame) override;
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
