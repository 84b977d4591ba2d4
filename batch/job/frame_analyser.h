#pragma once
// What the file job asks of a detector, frame by frame: the value the splice
// rules decide on, and the motion measure that the report plots.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/av_owned.h"
#include "batch/job/detector_settings.h"
#include "batch/job/moving_areas.h"
#include "batch/clips/splice_tracker.h"

namespace batch {

struct VideoInfo;

struct AnalysedFrame {
  std::int16_t delta = 0;  // for the splice rules, on the scale of SpliceSettings::triggerLevel
  float measure = 0.0f;    // for people: the editor's delta, or the changed share in percent
  // Motion this frame starts may have begun in this many frames before it,
  // which the reader left out (stand-ins) and the detector did not see.
  std::int64_t beganEarlier = 0;
};

class FrameAnalyser {
 public:
  virtual ~FrameAnalyser() = default;
  // Frames in order, one call each. The analyser may keep `frame` until the
  // next call.
  virtual AnalysedFrame Analyse(video::media::AvSharedFrame frame) = 0;
  // In place of Analyse for a stand-in (a repeat of the previous picture in
  // the place of one the reader left out): a detector that can should
  // answer as it would have for the picture it did not see.
  virtual AnalysedFrame AnalyseStandIn(video::media::AvSharedFrame frame) { return Analyse(std::move(frame)); }
  // The level of `measure` at which motion starts, and the measure's name.
  virtual double MeasureTrigger() const = 0;
  virtual std::string MeasureName() const = 0;
  // Where the last frame analysed moved, in the source picture's pixels;
  // none from a detector that does not know. Costs a pass over its mask:
  // ask only for the frames that need it (an event's peak).
  virtual std::vector<MovingArea> MovingAreas() const { return {}; }
};

// The detector for one file. It may adjust the splice settings to its own
// scale (the scene detector hands the rules a yes/no). Null with a message
// when the settings do not fit the file (a watched area outside the picture).
std::unique_ptr<FrameAnalyser> MakeFrameAnalyser(const DetectorSettings& detector, const VideoInfo& info,
                                                 SpliceSettings& splice, std::string* error);

}  // namespace batch
