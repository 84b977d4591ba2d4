#pragma once
// The one decode loop of the suite, on FFmpeg's send/receive contract: a
// frame is received first; only when the decoder wants input (EAGAIN) is a
// packet read and sent; at the end of the input the decoder is flushed with
// a null packet and drained until it says EOF.
//
// One policy for what real files and devices do:
//  - end of input: the decoder is drained, every frame it holds is
//    delivered, then End;
//  - a read error: the same drain (the frames before the error are good),
//    then ReadFailed once, with the error in LastCode();
//  - a packet the decoder refuses (damaged data), on send or on receive,
//    or a failure it reports as the flush goes in (frame threads give an
//    earlier packet's there): that packet's picture is lost, counted in
//    BrokenPackets(), and decoding (or the drain) goes on;
//  - an empty packet: skipped (sent, it would start the flush);
//  - no input yet (a non-blocking device): Again, nothing lost; call again;
//  - the decoder failing more often than it holds packets (twice without
//    new input for one that holds a single packet), or running out of
//    memory: DecodeFailed, with the error in LastCode().
// After End, ReadFailed or DecodeFailed every call answers the same until
// Restart().
//
// What went in and came out is counted (GetCounts()): a caller that knows each
// packet should give a picture (an intra-only codec) sees what was lost even
// where the decoder kept quiet about it.
//
// The loop does not own the decoder or the packet source; both must outlive
// it. Not thread-safe.

#include <cstdint>
#include <functional>

#include <memory>

#include "media/av_owned.h"
#include "media/frame_decoder.h"

namespace video::media {

class DecodeLoop {
 public:
  enum class Status { Frame, End, Again, ReadFailed, DecodeFailed };

  // Reads the next packet to decode into the given (blank) packet, like
  // av_read_frame restricted to one stream: 0, AVERROR_EOF at the end,
  // AVERROR(EAGAIN) when nothing is there yet, or another read error. The
  // reader may set fields of the decoder (reordered_opaque) for the packet it
  // returns: the packet is sent right after.
  using PacketReader = std::function<int(AVPacket*)>;

  // What the loop has seen since it was made (Restart keeps the counts).
  struct Counts {
    std::int64_t packets = 0;        // packets with data handed to the decoder, taken or refused
    std::int64_t packetsShown = 0;   // of those, the ones not marked to be decoded but not shown
    std::int64_t frames = 0;         // frames delivered
    std::int64_t flaggedFrames = 0;  // of those, the ones the decoder marked as damaged or concealed
    std::int64_t brokenPackets = 0;  // packets refused, or whose decoding failed
  };

  DecodeLoop(AVCodecContext* decoder, PacketReader reader);
  // The same over any decoder that keeps the send/receive contract.
  DecodeLoop(FrameDecoder* decoder, PacketReader reader);
  ~DecodeLoop();

  // The next decoded frame into `frame` (unreferenced first).
  Status Next(AVFrame* frame);
  // After a seek or a reopen: flushes the decoder and forgets the end.
  void Restart();

  int LastCode() const { return lastCode_; }
  std::int64_t BrokenPackets() const { return counts_.brokenPackets; }
  const Counts& GetCounts() const { return counts_; }

 private:
  enum class Phase { Reading, Draining, Done };
  Status Finish(Status status, int code);

  std::unique_ptr<FrameDecoder> ownDecoder_;  // for a bare AVCodecContext
  FrameDecoder* decoder_;
  PacketReader reader_;
  AvPacketPtr packet_;
  bool packetPending_ = false;  // refused with EAGAIN: sent again after a receive
  bool failedSinceSend_ = false;  // a receive failed since the last packet went in
  // Packets taken and not yet answered by a frame or a failure: a decoder
  // that holds several (threads) may report several failures in a row.
  std::int64_t unanswered_ = 0;
  Phase phase_ = Phase::Reading;
  Status endStatus_ = Status::End;  // what Done answers
  int readError_ = 0;               // the read error that started the drain
  int lastCode_ = 0;
  Counts counts_;
};

}  // namespace video::media
