#pragma once
// Packets decoded as they are handed over, one at a time: for a caller that
// holds each packet (a worker given its share of a stream, a clip writer
// decoding a kept picture again, a device that reads its own packets) rather
// than a reader the decode loop could pull from. It runs behind the one
// DecodeLoop, so the loop's policy holds: a packet the decoder refuses is
// counted, its picture is lost, and decoding goes on with the next.
//
// The decoder is not owned and must outlive this. Not thread-safe.

#include <cstdint>
#include <deque>

#include "media/av_owned.h"
#include "media/decode_loop.h"
#include "media/frame_decoder.h"

namespace video::media {

class PacketDecoder {
 public:
  struct Outcome {
    // Frame: *frame holds the next picture. Again: the decoder wants the
    // next packet. End: after the end was handed over, it is drained.
    // DecodeFailed: the decoder gave up (out of memory, or failing without
    // new input); it was flushed, and the next packet starts afresh.
    DecodeLoop::Status status = DecodeLoop::Status::Again;
    // Packets the decoder refused during this call (with Frame: the picture
    // may still be the refused packet's, as some decoders leave one).
    std::int64_t refused = 0;
    // The error of the last refusal or of the failure; 0 when neither.
    int code = 0;
  };

  explicit PacketDecoder(AVCodecContext* decoder);
  explicit PacketDecoder(FrameDecoder* decoder);

  // Hands packet over (a reference is taken; the caller keeps its own) and
  // gives the first picture the decoder has ready. A null packet is the end
  // of the input: the pictures the decoder holds come, one a call, then End.
  // An empty packet is skipped, as the loop skips one.
  Outcome Decode(const AVPacket* packet, AVFrame* frame);
  // The next picture the decoder has ready, without new input.
  Outcome Next(AVFrame* frame);
  // Forgets the end and what was handed over and not yet decoded, and
  // flushes the decoder: for a new start of the stream.
  void Restart();

  const DecodeLoop::Counts& GetCounts() const { return loop_.GetCounts(); }

 private:
  int Read(AVPacket* packet);

  std::deque<AvPacketPtr> handed_;  // handed over, not yet taken by the loop
  bool ending_ = false;
  DecodeLoop loop_;
};

}  // namespace video::media
