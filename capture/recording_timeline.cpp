#include "capture/recording_timeline.h"

#include <algorithm>
#include <cmath>

namespace video::engine::capture {

RecordingTimeline::RecordingTimeline(int framesPerSecond, int sampleRate)
    : framesPerSecond_(std::max(1, framesPerSecond)), sampleRate_(std::max(1, sampleRate)) {}

std::optional<std::int64_t> RecordingTimeline::VideoPts(std::int64_t sourceUs) {
  if (!originUs_) originUs_ = sourceUs;
  double exact = static_cast<double>(sourceUs - *originUs_) * framesPerSecond_ / 1e6;
  // A source clock that jumps (a camera stamping with the wall clock when
  // the system time is set) would drop every later picture or open a gap of
  // hours; a source silent that long has ended the session instead. The
  // time line goes on from the next pts.
  if (lastPts_ >= 0 && (exact < lastPts_ - framesPerSecond_ * kJumpSeconds ||
                        exact > lastPts_ + framesPerSecond_ * kJumpSeconds)) {
    *originUs_ = sourceUs - (lastPts_ + 1) * 1'000'000 / framesPerSecond_;
    exact = static_cast<double>(lastPts_ + 1);
  }
  std::int64_t pts = std::llround(exact);
  if (pts <= lastPts_) {
    pts = lastPts_ + 1;
    if (static_cast<double>(pts) - exact > 1.0) return std::nullopt;
  }
  lastPts_ = pts;
  return pts;
}

RecordingTimeline::AudioPlacement RecordingTimeline::PlaceAudio(std::int64_t sourceUs,
                                                                std::int64_t samples) {
  AudioPlacement placement;
  if (!originUs_) {
    placement.skipSamples = samples;
    placement.pts = audioWritten_;
    return placement;
  }
  // Where the block belongs on the time line, and where the sound written
  // so far ends; the difference is what the two clocks disagree on.
  const std::int64_t dueSamples = (sourceUs - *originUs_) * sampleRate_ / 1'000'000;
  const std::int64_t offBy = dueSamples - audioWritten_;
  const std::int64_t tolerance = kAudioToleranceUs * sampleRate_ / 1'000'000;
  const std::int64_t jump = std::int64_t(kJumpSeconds) * sampleRate_;
  // Across a jump of the clock the sound just goes on; the pictures' time
  // line is moved, and the next blocks line up with it again.
  const bool jumped = offBy > jump || offBy < -jump;
  if (!jumped && offBy > tolerance) placement.silenceSamples = offBy;
  if (!jumped && (offBy < -tolerance || dueSamples < 0))
    placement.skipSamples = std::min(samples, std::max(-offBy, -dueSamples));
  placement.pts = audioWritten_;
  audioWritten_ += placement.silenceSamples + samples - placement.skipSamples;
  return placement;
}

std::int64_t RecordingTimeline::VideoEndUs() const {
  return (lastPts_ + 1) * 1'000'000 / framesPerSecond_;
}

std::int64_t RecordingTimeline::AudioEndUs() const {
  return audioWritten_ * 1'000'000 / sampleRate_;
}

}  // namespace video::engine::capture
