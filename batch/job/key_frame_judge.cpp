#include "batch/job/key_frame_judge.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "media/luma_view.h"
#include "motion/event_planner.h"

namespace batch {

namespace {

constexpr double kStillShareOfTrigger = 0.5;
// The small picture's width, and the difference of level in it that counts
// as a change: above what sensor noise and two encodings of one scene give
// once averaged over blocks this size.
constexpr int kSmallWidth = 160;
constexpr int kChangedLevels = 16;

}  // namespace

DetectorKeyFrameJudge::DetectorKeyFrameJudge(video::media::AvCodecContextPtr decoder, std::unique_ptr<FrameAnalyser> detector)
    : decoder_(std::move(decoder)), detector_(std::move(detector)) {}

bool DetectorKeyFrameJudge::StillAt(const AVPacket& key, std::int64_t framesBefore) {
  if (last_)
    for (std::int64_t i = 0; i < framesBefore; ++i) detector_->AnalyseStandIn(last_);
  // Each key frame alone: sent, drained and the decoder made fresh again,
  // so that a picture never waits for a later one to come out.
  video::media::AvFramePtr frame(av_frame_alloc());
  bool decoded = frame && avcodec_send_packet(decoder_.get(), &key) >= 0;
  if (decoded && avcodec_send_packet(decoder_.get(), nullptr) < 0) decoded = false;
  decoded = decoded && avcodec_receive_frame(decoder_.get(), frame.get()) >= 0;
  // Anything more the drain gives is not this key frame's picture.
  avcodec_flush_buffers(decoder_.get());
  if (!decoded) {
    // No picture: time passes as for one not looked at.
    if (last_) detector_->AnalyseStandIn(last_);
    lastSmall_.release();
    return false;
  }
  const bool changed = ChangedSinceLast(*frame);
  last_ = video::media::Share(std::move(frame));
  const AnalysedFrame analysed = detector_->Analyse(last_);
  return !changed && analysed.delta == 0 && analysed.measure < detector_->MeasureTrigger() * kStillShareOfTrigger;
}

bool DetectorKeyFrameJudge::ChangedSinceLast(const AVFrame& frame) {
  const cv::Mat luma = video::media::LumaOf(frame, converter_, grey_);
  if (luma.empty() || luma.cols < 1) {
    lastSmall_.release();
    return true;
  }
  const int width = std::min(kSmallWidth, luma.cols);
  const int height = std::max(1, luma.rows * width / luma.cols);
  cv::resize(luma, small_, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  const bool comparable = !lastSmall_.empty() && lastSmall_.size() == small_.size();
  bool changed = true;
  if (comparable) {
    cv::absdiff(small_, lastSmall_, difference_);
    const double share = static_cast<double>(cv::countNonZero(difference_ > kChangedLevels)) /
                         static_cast<double>(difference_.total());
    changed = share * 100.0 >= detector_->MeasureTrigger() * kStillShareOfTrigger;
  }
  small_.copyTo(lastSmall_);
  return changed;
}

MediaReader::QuietJudgeMaker SceneKeyFrameJudges(const DetectorSettings& detector, const SpliceSettings& splice) {
  return [detector, splice](const VideoInfo& info,
                            video::media::AvCodecContextPtr decoder) -> std::unique_ptr<KeyFrameJudge> {
    SpliceSettings rules = motion::ForRate(splice, info.fps);
    std::string ignored;
    std::unique_ptr<FrameAnalyser> analyser = MakeFrameAnalyser(detector, info, rules, &ignored);
    if (!analyser) return nullptr;
    return std::make_unique<DetectorKeyFrameJudge>(std::move(decoder), std::move(analyser));
  };
}

}  // namespace batch
