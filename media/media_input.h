#pragma once
// Opening inputs: OpenInput is the single place where this suite opens a
// file, a device or a URL (readers, capture devices, network streams), with
// every FFmpeg result checked; MediaInput is one open input and the decoder
// of its video stream, for the readers of files (spool reader, file
// playback, batch splicer).
//
// By default the input keeps only its video stream: every other stream is
// discarded by the demuxer. The decoder is opened with the stream's
// parameters and its packet time base; its frames come out through a
// DecodeLoop.
//
// Not thread-safe: one thread owns an input at a time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// Cuts off the waits of an input (opens, reads): at once when the stop flag
// turns true, or once the time armed last has passed. Armed before each
// wait by the thread that waits; FFmpeg polls it on that thread; the flag
// may turn on any thread.
class InputDeadline {
 public:
  // stop may be null; it must outlive this.
  explicit InputDeadline(const std::atomic<bool>* stop = nullptr) : stop_(stop) {}
  // The next waits give up timeoutMs from now (steady clock).
  void Arm(int timeoutMs);
  // No time limit until armed again.
  void Disarm();
  // From now on every wait gives up at once (an input being closed).
  void CutOff() { cutOff_.store(true); }
  bool Passed() const;

 private:
  const std::atomic<bool>* stop_;
  std::atomic<std::int64_t> deadlineUs_{0};  // 0: none
  std::atomic<bool> cutOff_{false};
};

struct InputOptions {
  InputNames names = InputNames::AnyUrl;
  // The demuxer by its name ("video4linux2", "lavfi", "alsa", ...), for a
  // device or a graph whose format is not probed; empty: probed from the
  // input.
  std::string format;
  // Options of the demuxer and the protocol (video_size, rtsp_transport,
  // probesize, ...), as avformat_open_input takes them.
  std::vector<std::pair<std::string, std::string>> settings;
  // Reads answer AVERROR(EAGAIN) at once when nothing is there (a device
  // its reader polls) instead of waiting.
  bool nonBlocking = false;
  // Opens and reads give up (AVERROR_EXIT) soon after *stop turns true. May
  // be null; must outlive the input.
  const std::atomic<bool>* stop = nullptr;
  // Or, in place of stop: a deadline (which holds its own stop flag). May
  // be null; must outlive the input.
  InputDeadline* deadline = nullptr;
  // With a deadline: OpenInput arms it this long before the open and again
  // before the stream information is read (a network stream's server may
  // take its time for each). 0: the deadline is left as the caller armed it.
  int stepLimitMs = 0;
  OtherStreams otherStreams = OtherStreams::Discarded;
  // Sees every packet ReadVideoPacket reads, of the video and of every
  // stream read beside it, before the video ones are returned. May be empty.
  std::function<void(const AVFormatContext& format, const AVPacket& packet)> packetObserver;
};

// The one way an input is opened in this suite: a file, a device or a URL,
// with the options above. Which step failed, with FFmpeg's error.
enum class OpenStep { Open, StreamInfo };
struct InputOpening {
  int code = 0;  // 0, or FFmpeg's error (AVERROR_EXIT: stopped or past the deadline)
  OpenStep failedAt = OpenStep::Open;
};
// Whether the streams are probed after the open (avformat_find_stream_info).
enum class StreamInfo { Read, Skipped };
InputOpening OpenInput(const std::string& name, const InputOptions& options, StreamInfo info, AvInputPtr* format);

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
