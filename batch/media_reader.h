#pragma once
// Reads the frames of a file's main video stream in presentation order, to
// the real end of the file: a frame count in the header is only used to
// notice a file that breaks off early, never to stop reading.

#include <cstdint>
#include <memory>
#include <string>

#include "batch/av_handles.h"

namespace video::media {
class DecodeLoop;
class MediaInput;
}  // namespace video::media

namespace batch {

struct VideoInfo {
  int width = 0;
  int height = 0;
  AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;  // of the decoded frames
  AVRational timeBase{1, 25};
  double fps = 25.0;                 // the stream's own rate as FFmpeg guesses it
  std::int64_t declaredFrames = 0;   // from the header; 0 when the container does not say
  double durationSeconds = 0.0;      // from the header; 0 when unknown
  std::string codecName;
};

struct DecodedFrame {
  FramePtr frame;
  std::int64_t index = 0;   // 0-based, in presentation order
  std::int64_t pts = 0;     // stream time base; made up from the index when the file has none
  double timeSeconds = 0.0; // from the stream's start
};

class MediaReader {
 public:
  enum class Status { Frame, End, Broken };

  MediaReader();
  ~MediaReader();

  // Opens the file and a decoder for its best video stream (the media
  // core's opener and decode loop). decoderThreads 0 lets FFmpeg choose.
  // False with a message naming the reason.
  bool Open(const std::string& path, int decoderThreads, std::string* error);
  const VideoInfo& Info() const { return info_; }

  // The next frame. End: the file ended normally. Broken: reading stopped at
  // a damaged or cut-off place, or the decoder gave up (message in
  // *problem); the frames before it were delivered. A damaged packet costs
  // its own picture only and reading goes on. After End or Broken,
  // Truncation() tells whether the file looks cut short against what its
  // header promised.
  Status Next(DecodedFrame& out, std::string* problem);
  std::string Truncation() const;
  std::int64_t FramesRead() const { return framesRead_; }

 private:
  std::unique_ptr<video::media::MediaInput> input_;
  std::unique_ptr<video::media::DecodeLoop> loop_;
  VideoInfo info_;
  std::int64_t framesRead_ = 0;
  std::int64_t packetsRead_ = 0;  // of the video stream, empty ones included
  std::int64_t firstPts_ = AV_NOPTS_VALUE;
  std::int64_t lastPts_ = AV_NOPTS_VALUE;
  std::string broken_;  // why reading stopped early; empty while all is well
};

}  // namespace batch
