#include "batch/job/scene_frame_analyser.h"

#include <algorithm>

namespace batch {

SceneFrameAnalyser::SceneFrameAnalyser(const SceneSettings& settings, cv::Size pictureSize, int factor,
                                       const cv::Mat& watched, int lowresShift, int reducedBy)
    : detector_(settings, cv::Size(pictureSize.width / factor, pictureSize.height / factor), watched),
      factor_(reducedBy > 1 ? std::max(1, factor / reducedBy) : std::max(1, factor >> std::max(lowresShift, 0))),
      // Rounded up, as the decoder rounds a scaled picture's size; a
      // reduction by whole blocks leaves the part block out.
      decoded_(reducedBy > 1 ? cv::Size(pictureSize.width / reducedBy, pictureSize.height / reducedBy)
                             : cv::Size(-(-pictureSize.width >> std::max(lowresShift, 0)),
                                        -(-pictureSize.height >> std::max(lowresShift, 0)))),
      pictureFactor_(std::max(1, factor)),
      triggerPercent_(settings.triggerShare * 100.0) {}

AnalysedFrame SceneFrameAnalyser::Analyse(video::media::AvSharedFrame frame) {
  const cv::Size working = detector_.FrameSize();
  // The decoded luma in place where it can be: no copy of the full-size picture.
  const cv::Mat luma = LumaOf(*frame, converter_, grey_);
  if (luma.empty()) return {};  // a frame that cannot be read counts as still
  if (luma.cols / factor_ != decoded_.width / factor_ || luma.rows / factor_ != decoded_.height / factor_ ||
      luma.cols / factor_ < working.width || luma.rows / factor_ < working.height)
    return {};  // size changed
  const cv::Mat whole = luma(cv::Rect(0, 0, working.width * factor_, working.height * factor_));
  if (factor_ == 1) {
    whole.copyTo(reduced_);
  } else {
    AverageBlocks(whole, factor_, reduced_);
  }
  last_ = detector_.Feed(reduced_);
  AnalysedFrame analysed = Answer();
  analysed.beganEarlier = last_.leftOutBefore;
  return analysed;
}

AnalysedFrame SceneFrameAnalyser::AnalyseStandIn(video::media::AvSharedFrame) {
  last_ = detector_.Hold();
  return Answer();
}

AnalysedFrame SceneFrameAnalyser::Answer() const {
  AnalysedFrame analysed;
  analysed.delta = last_.triggered ? kTriggeredDelta : 0;
  analysed.measure = static_cast<float>(last_.changedShare * 100.0);
  return analysed;
}

}  // namespace batch
