#pragma once
// Places a recording's pictures and sound on one time line, taken from the
// source's own timestamps (the camera's buffer times, the test pattern's
// pts), never from the moment a frame reached the writer. So a burst that
// follows a stall keeps every picture on its own pts, and audio that the
// sound card's clock delivers a little fast or slow is padded with silence
// or trimmed to stay with the pictures over hours.
//
// No clock of its own: time is whatever the frames say, which lets a test
// replay hours in milliseconds. Not thread-safe; the writer's thread owns it.

#include <cstdint>
#include <optional>

namespace video::engine::capture {

class RecordingTimeline {
 public:
  // Audio may stray this far from the pictures before it is corrected.
  static constexpr std::int64_t kAudioToleranceUs = 20'000;
  // A step of the source's clock this large, either way, is a jump of the
  // clock, not time that passed.
  static constexpr int kJumpSeconds = 10;

  RecordingTimeline(int framesPerSecond, int sampleRate);

  // The pts (in 1/framesPerSecond) of a picture taken at sourceUs; the
  // first picture is 0. A picture that lands on the pts of the one before
  // moves to the next pts when that is at most one frame early (jitter and
  // bursts), and is dropped (nullopt) when it is earlier still: the file
  // keeps real time and a gap stays a gap. A jump of the source's clock by
  // kJumpSeconds or more moves the time line's origin instead.
  std::optional<std::int64_t> VideoPts(std::int64_t sourceUs);

  struct AudioPlacement {
    std::int64_t pts = 0;             // first sample written, in 1/sampleRate
    std::int64_t silenceSamples = 0;  // written before the block
    std::int64_t skipSamples = 0;     // dropped from the block's start
  };
  // Where a block of `samples` samples taken at sourceUs goes. Audio before
  // the first picture is skipped whole.
  AudioPlacement PlaceAudio(std::int64_t sourceUs, std::int64_t samples);

  // Where the pictures and the sound end, in microseconds of the file.
  std::int64_t VideoEndUs() const;
  std::int64_t AudioEndUs() const;
  bool Started() const { return originUs_.has_value(); }

 private:
  int framesPerSecond_;
  int sampleRate_;
  std::optional<std::int64_t> originUs_;
  std::int64_t lastPts_ = -1;
  std::int64_t audioWritten_ = 0;  // samples on the time line so far
};

}  // namespace video::engine::capture
