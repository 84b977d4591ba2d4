#pragma once
// One open input and the decoder of its video stream: the single place where
// the readers of this suite (spool reader, file playback, batch splicer) open
// a file, with every FFmpeg result checked.
//
// By default the input keeps only its video stream: every other stream is
// discarded by the demuxer. The decoder is opened with the stream's
// parameters and its packet time base; its frames come out through a
// DecodeLoop.
//
// Not thread-safe: one thread owns an input at a time.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "media/av_owned.h"
#include "video/video_errors.h"

namespace video::media {

// Decoder threads: 0 lets FFmpeg choose (frame and slice threads), 1 decodes
// on the calling thread only.
struct DecoderOptions {
  DecoderOptions() = default;
  explicit DecoderOptions(int threadCount) : threads(threadCount) {}

  int threads = 0;
  // Called with the decoder's parameters and threads set, before it is
  // opened: the place for codec options (lowres, skip_loop_filter, ...).
  // May be empty.
  std::function<void(const AVCodec& codec, AVCodecContext* decoder)> configure;
};

// How an input's name is taken.
enum class InputNames {
  AnyUrl,     // as FFmpeg takes it: a file's name or a URL of any protocol it has
  FilesOnly,  // a file's name, never a URL: read through the "file" protocol
              // alone, so a colon in the name is not taken for a protocol
};

// What is read besides the video stream.
enum class OtherStreams {
  Discarded,  // the demuxer skips them
  AudioRead,  // audio packets are read (not decoded) and reach only the packet observer
};

struct InputOptions {
  InputNames names = InputNames::AnyUrl;
  // Opens and reads give up (AVERROR_EXIT) soon after *stop turns true. May
  // be null; must outlive the input.
  const std::atomic<bool>* stop = nullptr;
  OtherStreams otherStreams = OtherStreams::Discarded;
  // Sees every packet ReadVideoPacket reads, of the video and of every
  // stream read beside it, before the video ones are returned. May be empty.
  std::function<void(const AVFormatContext& format, const AVPacket& packet)> packetObserver;
};

// Opens path's container alone (no stream information, no decoder) the way
// MediaInput does: 0, or FFmpeg's error. For a copier of packets.
int OpenContainer(const std::string& path, const InputOptions& options, AvInputPtr* format);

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
    // FFmpeg's error where one caused the failure (AVERROR_EXIT: stopped by
    // InputOptions::stop); 0 otherwise.
    int code = 0;
  };
  static OpenResult Open(const std::string& path, const DecoderOptions& options);
  static OpenResult Open(const std::string& path, const InputOptions& input, const DecoderOptions& decoder);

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

  // The next packet of the video stream (those of streams read beside it
  // go only to the packet observer): 0, AVERROR_EOF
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
  VideoError OpenFormat(AvInputPtr* format, std::string* detail, int* code) const;
  void KeepStreams(AVFormatContext* format) const;

  std::string path_;
  InputOptions options_;
  AvInputPtr format_;
  AvCodecContextPtr decoder_;
  int streamIndex_ = -1;
};

}  // namespace video::media
