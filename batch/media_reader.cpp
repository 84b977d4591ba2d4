#include "batch/media_reader.h"

extern "C" {
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cmath>

namespace batch {

bool MediaReader::Open(const std::string& path, int decoderThreads, std::string* error) {
  AVFormatContext* raw = nullptr;
  int result = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (result < 0) {
    *error = "cannot open: " + AvErrorText(result);
    return false;
  }
  input_.reset(raw);
  result = avformat_find_stream_info(input_.get(), nullptr);
  if (result < 0) {
    *error = "cannot read the stream information: " + AvErrorText(result);
    return false;
  }
  const AVCodec* codec = nullptr;
  streamIndex_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (streamIndex_ == AVERROR_STREAM_NOT_FOUND) {
    *error = "not a video: the file has no video stream";
    return false;
  }
  if (streamIndex_ < 0 || codec == nullptr) {
    *error = "no decoder for its video stream";
    return false;
  }
  AVStream* stream = input_->streams[streamIndex_];
  // Only the video stream is decoded; the demuxer may skip the others' data.
  for (unsigned i = 0; i < input_->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex_) input_->streams[i]->discard = AVDISCARD_ALL;

  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_) {
    *error = "out of memory";
    return false;
  }
  avcodec_parameters_to_context(decoder_.get(), stream->codecpar);
  decoder_->thread_count = decoderThreads;
  decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  decoder_->pkt_timebase = stream->time_base;
  result = avcodec_open2(decoder_.get(), codec, nullptr);
  if (result < 0) {
    *error = std::string("cannot open the ") + codec->name + " decoder: " + AvErrorText(result);
    return false;
  }
  packet_.reset(av_packet_alloc());

  info_.width = stream->codecpar->width;
  info_.height = stream->codecpar->height;
  info_.pixelFormat = decoder_->pix_fmt;
  info_.timeBase = stream->time_base;
  const AVRational rate = av_guess_frame_rate(input_.get(), stream, nullptr);
  info_.fps = (rate.num > 0 && rate.den > 0) ? av_q2d(rate) : 25.0;
  info_.declaredFrames = stream->nb_frames > 0 ? stream->nb_frames : 0;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    info_.durationSeconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  else if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0)
    info_.durationSeconds = static_cast<double>(input_->duration) / AV_TIME_BASE;
  info_.codecName = codec->name;
  return true;
}

MediaReader::Status MediaReader::Next(DecodedFrame& out, std::string* problem) {
  if (finished_) return Status::End;
  FramePtr frame(av_frame_alloc());
  for (;;) {
    const int received = avcodec_receive_frame(decoder_.get(), frame.get());
    if (received == 0) break;
    if (received == AVERROR_EOF) {
      finished_ = true;
      if (!broken_.empty()) {
        *problem = broken_;
        return Status::Broken;
      }
      return Status::End;
    }
    if (received != AVERROR(EAGAIN)) {
      // The decoder itself gave up: nothing after this point can be trusted.
      broken_ = "decoding stopped: " + AvErrorText(received);
      finished_ = true;
      *problem = broken_;
      return Status::Broken;
    }
    if (flushing_) {
      finished_ = true;
      *problem = broken_;
      return broken_.empty() ? Status::End : Status::Broken;
    }
    SendNextPacket();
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

void MediaReader::SendNextPacket() {
  for (;;) {
    const int read = av_read_frame(input_.get(), packet_.get());
    if (read < 0) {
      // Anything but a clean end is a cut-off or damaged file; the frames the
      // decoder still holds are delivered before it is reported.
      if (read != AVERROR_EOF) broken_ = "reading stopped: " + AvErrorText(read);
      flushing_ = true;
      avcodec_send_packet(decoder_.get(), nullptr);
      return;
    }
    if (packet_->stream_index != streamIndex_) {
      av_packet_unref(packet_.get());
      continue;
    }
    ++packetsRead_;
    if (packet_->size == 0) {
      // An empty chunk (a frame the recorder skipped to keep real time): an
      // empty packet would tell the decoder the stream is over.
      av_packet_unref(packet_.get());
      continue;
    }
    const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
    // A damaged packet costs its own frame only; decoding goes on.
    if (sent == 0 || sent == AVERROR_INVALIDDATA) return;
    if (sent == AVERROR(EAGAIN)) return;  // cannot happen while frames are received first
    broken_ = "decoding stopped: " + AvErrorText(sent);
    flushing_ = true;
    avcodec_send_packet(decoder_.get(), nullptr);
    return;
  }
}

std::string MediaReader::Truncation() const {
  if (info_.declaredFrames > 0 && packetsRead_ < info_.declaredFrames)
    return "the file breaks off after frame " + std::to_string(framesRead_) + " of the " +
           std::to_string(info_.declaredFrames) + " its header announces";
  return {};
}

}  // namespace batch
