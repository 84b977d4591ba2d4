#include "media/decode_loop.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace video::media {
namespace {

class CodecFrameDecoder final : public FrameDecoder {
 public:
  explicit CodecFrameDecoder(AVCodecContext* context) : context_(context) {}
  int SendPacket(const AVPacket* packet) override { return avcodec_send_packet(context_, packet); }
  int ReceiveFrame(AVFrame* frame) override { return avcodec_receive_frame(context_, frame); }
  void Flush() override { avcodec_flush_buffers(context_); }

 private:
  AVCodecContext* context_;
};

}  // namespace

DecodeLoop::DecodeLoop(AVCodecContext* decoder, PacketReader reader)
    : ownDecoder_(std::make_unique<CodecFrameDecoder>(decoder)),
      decoder_(ownDecoder_.get()),
      reader_(std::move(reader)),
      packet_(av_packet_alloc()) {}

DecodeLoop::DecodeLoop(FrameDecoder* decoder, PacketReader reader)
    : decoder_(decoder), reader_(std::move(reader)), packet_(av_packet_alloc()) {}

DecodeLoop::~DecodeLoop() = default;

void DecodeLoop::Restart() {
  decoder_->Flush();
  if (packet_) av_packet_unref(packet_.get());
  packetPending_ = false;
  failedSinceSend_ = false;
  unanswered_ = 0;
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
    const int received = decoder_->ReceiveFrame(frame);
    if (received == 0) {
      if (unanswered_ > 0) --unanswered_;
      ++counts_.frames;
      if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) ++counts_.flaggedFrames;
      return Status::Frame;
    }
    if (received == AVERROR_EOF) {
      return readError_ != 0 ? Finish(Status::ReadFailed, readError_) : Finish(Status::End, 0);
    }
    if (received != AVERROR(EAGAIN)) {
      // Decoders that work on receive report a damaged packet here; the
      // picture is lost and the next packet decodes. One that fails again
      // without being given anything new, more often than it holds
      // packets, has given up.
      if (received == AVERROR(ENOMEM) || (failedSinceSend_ && unanswered_ == 0))
        return Finish(Status::DecodeFailed, received);
      failedSinceSend_ = true;
      if (unanswered_ > 0) --unanswered_;
      ++counts_.brokenPackets;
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
        const int flushed = decoder_->SendPacket(nullptr);
        if (flushed == AVERROR(ENOMEM)) return Finish(Status::DecodeFailed, flushed);
        if (flushed < 0 && flushed != AVERROR_EOF) {
          // A frame-threaded decoder reports an earlier packet's failure as
          // the flush goes in; it drains all the same, and the frames it
          // holds still come.
          ++counts_.brokenPackets;
          lastCode_ = flushed;
        }
        continue;
      }
      if (packet_->size == 0 && packet_->side_data_elems == 0) {
        av_packet_unref(packet_.get());
        continue;
      }
      ++counts_.packets;
      if (!(packet_->flags & AV_PKT_FLAG_DISCARD)) ++counts_.packetsShown;
    }
    const int sent = decoder_->SendPacket(packet_.get());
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
    if (sent == 0) {
      // No decoder holds this many; the cap keeps a stuck one from spinning long.
      unanswered_ = std::min<std::int64_t>(unanswered_ + 1, 256);
      continue;
    }
    if (sent == AVERROR(ENOMEM)) return Finish(Status::DecodeFailed, sent);
    if (sent == AVERROR_EOF) return Finish(Status::End, 0);  // flushed before: nothing more comes
    ++counts_.brokenPackets;
    lastCode_ = sent;
  }
}

}  // namespace video::media
