#include "media/packet_decoder.h"

#include <cerrno>

namespace video::media {

PacketDecoder::PacketDecoder(AVCodecContext* decoder)
    : loop_(decoder, [this](AVPacket* packet) { return Read(packet); }) {}

PacketDecoder::PacketDecoder(FrameDecoder* decoder)
    : loop_(decoder, [this](AVPacket* packet) { return Read(packet); }) {}

int PacketDecoder::Read(AVPacket* packet) {
  if (!handed_.empty()) {
    av_packet_move_ref(packet, handed_.front().get());
    handed_.pop_front();
    return 0;
  }
  // Nothing more in hand: the loop answers Again and waits for the next call.
  return ending_ ? AVERROR_EOF : AVERROR(EAGAIN);
}

PacketDecoder::Outcome PacketDecoder::Decode(const AVPacket* packet, AVFrame* frame) {
  if (packet == nullptr) {
    ending_ = true;
  } else {
    AvPacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), packet) < 0) {
      av_frame_unref(frame);
      return {DecodeLoop::Status::DecodeFailed, 0, AVERROR(ENOMEM)};
    }
    handed_.push_back(std::move(copy));
  }
  return Next(frame);
}

PacketDecoder::Outcome PacketDecoder::Next(AVFrame* frame) {
  const std::int64_t brokenBefore = loop_.BrokenPackets();
  Outcome outcome;
  outcome.status = loop_.Next(frame);
  outcome.refused = loop_.BrokenPackets() - brokenBefore;
  if (outcome.refused > 0) outcome.code = loop_.LastCode();
  if (outcome.status == DecodeLoop::Status::DecodeFailed) {
    outcome.code = loop_.LastCode();
    // The packets still in hand are decoded afresh: one bad packet does not
    // end a stream that is handed over packet by packet.
    loop_.Restart();
  }
  return outcome;
}

void PacketDecoder::Restart() {
  handed_.clear();
  ending_ = false;
  loop_.Restart();
}

}  // namespace video::media
