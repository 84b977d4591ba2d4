#include "video/media/decode_loop.h"

#include <cerrno>
#include <utility>

namespace video::media {

DecodeLoop::DecodeLoop(AVCodecContext* decoder, PacketReader reader)
    : decoder_(decoder), reader_(std::move(reader)), packet_(av_packet_alloc()) {}

void DecodeLoop::Restart() {
  avcodec_flush_buffers(decoder_);
  if (packet_) av_packet_unref(packet_.get());
  packetPending_ = false;
  failedSinceSend_ = false;
  phase_ = Phase::Reading;
  endStatus_ = Status::End;
  readError_ = 0;
}

DecodeLoop::Status DecodeLoop::Finish(Status status, int code) {
  phase_ = Phase::Done;
  endStatus_ = status;
  if (code != 0) lastCode_ = code;
  return status;
}

DecodeLoop::Status DecodeLoop::Next(AVFrame* frame) {
  av_frame_unref(frame);
  if (!packet_) return Finish(Status::DecodeFailed, AVERROR(ENOMEM));
  for (;;) {
    if (phase_ == Phase::Done) return endStatus_;
    const int received = avcodec_receive_frame(decoder_, frame);
    if (received == 0) return Status::Frame;
    if (received == AVERROR_EOF) {
      return readError_ != 0 ? Finish(Status::ReadFailed, readError_) : Finish(Status::End, 0);
    }
    if (received != AVERROR(EAGAIN)) {
      // Decoders that work on receive report a damaged packet here; the
      // picture is lost and the next packet decodes. One that fails again
      // without being given anything new has given up.
      if (received == AVERROR(ENOMEM) || failedSinceSend_) return Finish(Status::DecodeFailed, received);
      failedSinceSend_ = true;
      ++brokenPackets_;
      lastCode_ = received;
      continue;
    }
    // EAGAIN: the decoder wants input.
    if (phase_ == Phase::Draining) {
      // A drained decoder ends with EOF; one that keeps asking would spin.
      return readError_ != 0 ? Finish(Status::ReadFailed, readError_) : Finish(Status::End, 0);
    }
    if (!packetPending_) {
      const int read = reader_(packet_.get());
      if (read == AVERROR(EAGAIN)) return Status::Again;
      if (read < 0) {
        if (read != AVERROR_EOF) readError_ = read;
        phase_ = Phase::Draining;
        failedSinceSend_ = false;
        const int flushed = avcodec_send_packet(decoder_, nullptr);
        if (flushed < 0 && flushed != AVERROR_EOF) return Finish(Status::DecodeFailed, flushed);
        continue;
      }
      if (packet_->size == 0 && packet_->side_data_elems == 0) {
        av_packet_unref(packet_.get());
        continue;
      }
    }
    const int sent = avcodec_send_packet(decoder_, packet_.get());
    if (sent == AVERROR(EAGAIN)) {
      // Cannot happen after a receive said EAGAIN; kept for the next round
      // rather than lost if a decoder does it anyway, but a decoder that
      // neither gives nor takes would spin.
      if (packetPending_) return Finish(Status::DecodeFailed, sent);
      packetPending_ = true;
      continue;
    }
    packetPending_ = false;
    av_packet_unref(packet_.get());
    failedSinceSend_ = false;
    if (sent == 0) continue;
    if (sent == AVERROR(ENOMEM)) return Finish(Status::DecodeFailed, sent);
    if (sent == AVERROR_EOF) return Finish(Status::End, 0);  // flushed before: nothing more comes
    ++brokenPackets_;
    lastCode_ = sent;
  }
}

}  // namespace video::media
