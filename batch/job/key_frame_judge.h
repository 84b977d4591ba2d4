#pragma once
// The key-frame judge of a quiet scan (QuietGroups). Each key frame is
// decoded on one thread with the scan's tuning and looked at two ways:
//   - by a detector of its own that is shown the key frames alone, which
//     knows the camera's noise: a key frame is still when it is not
//     triggered and finds less than half the trigger share changed (a
//     margin, as it has seen fewer pictures than the scan's detector);
//   - against the key frame before it, both reduced to a small grey
//     picture: still when less than half the trigger share of it differs
//     by more than a few levels. The detector takes a change of light over
//     a large part of the picture for a change of exposure at first sight
//     and calls it motion only in the picture after it; this sees a lamp
//     switched on between two key frames at once.
// Both must find the scene still.

#include <opencv2/core.hpp>

#include <memory>

#include "media/av_owned.h"
#include "batch/job/frame_analyser.h"
#include "batch/scan/media_reader.h"
#include "batch/scan/quiet_groups.h"
#include "media/frame_convert.h"

namespace batch {

class DetectorKeyFrameJudge final : public KeyFrameJudge {
 public:
  // decoder: open, one thread, decodes the stream's key frames alone; the
  // detector is made for the size its pictures come at.
  DetectorKeyFrameJudge(video::media::AvCodecContextPtr decoder, std::unique_ptr<FrameAnalyser> detector);
  bool StillAt(const AVPacket& key, std::int64_t framesBefore) override;

 private:
  // Whether the reduced picture of frame differs from the last key frame's.
  bool ChangedSinceLast(const AVFrame& frame);

  video::media::AvCodecContextPtr decoder_;
  std::unique_ptr<FrameAnalyser> detector_;
  video::media::AvSharedFrame last_;  // the last key frame's picture, which the stand-ins repeat
  video::media::FrameConverter converter_;
  cv::Mat grey_;
  cv::Mat small_;
  cv::Mat lastSmall_;
  cv::Mat difference_;
};

// The judges of a quiet scan for the reader (MediaReader::LookLessWhileQuiet):
// each over a scene detector made with these settings for its pictures.
MediaReader::QuietJudgeMaker SceneKeyFrameJudges(const DetectorSettings& detector, const SpliceSettings& splice);

}  // namespace batch
