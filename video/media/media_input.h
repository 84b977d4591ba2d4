#pragma once
// One open input and the decoder of its video stream: the single place where
// the readers of this suite (spool reader, file playback, batch splicer) open
// a file, with every FFmpeg result checked.
//
// The input keeps only its video stream: every other stream is discarded by
// the demuxer. The decoder is opened with the stream's parameters and its
// packet time base; its frames come out through a DecodeLoop.
//
// Not thread-safe: one thread owns an input at a time.

#include <memory>
#include <string>

#include "video/media/av_owned.h"
#include "video/video_errors.h"

namespace video::media {

// Decoder threads: 0 lets FFmpeg choose (frame and slice threads), 1 decodes
// on the calling thread only.
struct DecoderOptions {
  int threads = 0;
};

// A decoder for `stream`, opened; null with *error and *detail (what failed,
// without the file's name) when there is none or it cannot be opened.
AvCodecContextPtr OpenDecoder(const AVStream& stream, const DecoderOptions& options, VideoError* error,
                              std::string* detail);

class MediaInput {
 public:
  struct OpenResult {
    std::unique_ptr<MediaInput> input;  // null on failure
    VideoError error = VideoError::None;
    // What went wrong, without the file's name: "cannot open: <FFmpeg's
    // text>", "no video stream", "no decoder for its video stream", ...
    std::string detail;
  };
  static OpenResult Open(const std::string& path, const DecoderOptions& options);

  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  AVFormatContext* Format() const { return format_.get(); }
  AVStream* Stream() const { return format_->streams[streamIndex_]; }
  int StreamIndex() const { return streamIndex_; }
  AVCodecContext* Decoder() const { return decoder_.get(); }
  const std::string& Path() const { return path_; }
  // The stream's rate as FFmpeg guesses it; 25 when it cannot tell.
  double FramesPerSecond() const;

  // The next packet of the video stream (others are skipped): 0, AVERROR_EOF
  // at the end, or FFmpeg's read error. The caller owns the packet's
  // reference and unrefs it.
  int ReadVideoPacket(AVPacket* packet);

  // Opens the file again and stands at its first packet: the way back to
  // the start for inputs that cannot seek (raw streams without an index).
  // The decoder is flushed and kept. False when the file no longer opens as
  // the same video stream; the input is then unusable.
  bool Reopen(std::string* detail);

 private:
  MediaInput() = default;
  static VideoError OpenFormat(const std::string& path, AvInputPtr* format, std::string* detail);

  std::string path_;
  AvInputPtr format_;
  AvCodecContextPtr decoder_;
  int streamIndex_ = -1;
};

}  // namespace video::media
