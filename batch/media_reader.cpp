#include "batch/media_reader.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cmath>

#include "video/media/decode_loop.h"
#include "video/media/media_input.h"

namespace batch {

using video::media::DecodeLoop;
using video::media::MediaInput;

MediaReader::MediaReader() = default;
MediaReader::~MediaReader() = default;

bool MediaReader::Open(const std::string& path, int decoderThreads, std::string* error) {
  MediaInput::OpenResult opened = MediaInput::Open(path, video::media::DecoderOptions{decoderThreads});
  if (!opened.input) {
    *error = opened.detail;
    return false;
  }
  input_ = std::move(opened.input);
  // Every packet of the stream counts towards the header's frame count,
  // empty ones (frames a recorder skipped) included.
  loop_ = std::make_unique<DecodeLoop>(input_->Decoder(), [this](AVPacket* packet) {
    const int read = input_->ReadVideoPacket(packet);
    if (read >= 0) ++packetsRead_;
    return read;
  });

  const AVStream* stream = input_->Stream();
  const AVCodecContext* decoder = input_->Decoder();
  info_.width = stream->codecpar->width;
  info_.height = stream->codecpar->height;
  info_.pixelFormat = decoder->pix_fmt;
  info_.timeBase = stream->time_base;
  info_.fps = input_->FramesPerSecond();
  info_.declaredFrames = stream->nb_frames > 0 ? stream->nb_frames : 0;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    info_.durationSeconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  else if (input_->Format()->duration != AV_NOPTS_VALUE && input_->Format()->duration > 0)
    info_.durationSeconds = static_cast<double>(input_->Format()->duration) / AV_TIME_BASE;
  info_.codecName = decoder->codec->name;
  return true;
}

MediaReader::Status MediaReader::Next(DecodedFrame& out, std::string* problem) {
  FramePtr frame(av_frame_alloc());
  if (!frame) {
    *problem = broken_ = "out of memory";
    return Status::Broken;
  }
  switch (loop_->Next(frame.get())) {
    case DecodeLoop::Status::Frame:
      break;
    case DecodeLoop::Status::End:
      return Status::End;
    case DecodeLoop::Status::ReadFailed:
      // A cut-off or damaged file: the frames the decoder still held were
      // delivered before this is reported.
      *problem = broken_ = "reading stopped: " + AvErrorText(loop_->LastCode());
      return Status::Broken;
    case DecodeLoop::Status::Again:  // a file never says "not yet"
    case DecodeLoop::Status::DecodeFailed:
      *problem = broken_ = "decoding stopped: " + AvErrorText(loop_->LastCode());
      return Status::Broken;
  }

  const double frameTicks = 1.0 / (info_.fps * av_q2d(info_.timeBase));
  std::int64_t pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE)
    pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + std::max<std::int64_t>(1, std::llround(frameTicks));
  if (firstPts_ == AV_NOPTS_VALUE) firstPts_ = pts;
  lastPts_ = pts;
  out.index = framesRead_++;
  out.pts = pts;
  out.timeSeconds = static_cast<double>(pts - firstPts_) * av_q2d(info_.timeBase);
  out.frame = std::move(frame);
  return Status::Frame;
}

std::string MediaReader::Truncation() const {
  if (info_.declaredFrames > 0 && packetsRead_ < info_.declaredFrames)
    return "the file breaks off after frame " + std::to_string(framesRead_) + " of the " +
           std::to_string(info_.declaredFrames) + " its header announces";
  return {};
}

}  // namespace batch
