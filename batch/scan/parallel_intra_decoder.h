#pragma once
// Decodes a stream in which every packet is a whole picture (MJPEG and the
// like) on several threads, each with a decoder of its own, for codecs that
// have no threads of their own: one long recording then uses every core.
// Pictures come out in the order their packets went in, and the calls
// follow FFmpeg's send/receive contract, so a reader drives it as it drives
// one decoder.
//
// The same goes for a stream of independent groups: MPEG-4 part 2 without
// B-frames, where every intra picture starts afresh. Each group goes whole
// to one decoder, and the groups are decoded side by side. It is used for
// scaled-down decoding only: the pictures are then so small that FFmpeg's
// frame threads cost more in hand-overs than they give (a 640 x 480 scan at
// a quarter size took half as much processor time again with them), and a
// group's pictures can wait for the reader without taking much memory.
//
// One thread (the reader's) calls Send and Receive; the workers are owned
// here and joined by the destructor.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/av_owned.h"
#include "batch/scan/scan_decoding.h"

namespace video::media {
class PacketDecoder;
}

namespace batch {

class ParallelIntraDecoder {
 public:
  // Whether a stream of `codec` is better decoded here than by one decoder:
  // every packet stands alone, each gives its picture at once, and FFmpeg
  // has no threads for it.
  static bool Suits(const AVCodec& codec);
  // Suits(codec), or a stream of independent groups decoded scaled down
  // (tuning.lowresShift > 0): MPEG-4 part 2 whose parameters show no
  // B-frames (video_delay 0).
  static bool Suits(const AVCodec& codec, const AVCodecParameters& parameters, const DecoderTuning& tuning);

  // threads decoders of codec for parameters, each with tuning applied
  // (its decoderThreads is ignored: each decoder runs on one thread). Null
  // with a message when one cannot be opened.
  static std::unique_ptr<ParallelIntraDecoder> Open(const AVCodec& codec, const AVCodecParameters& parameters,
                                                    AVRational packetTimeBase, const DecoderTuning& tuning,
                                                    int threads, std::string* error);
  ~ParallelIntraDecoder();
  ParallelIntraDecoder(const ParallelIntraDecoder&) = delete;
  ParallelIntraDecoder& operator=(const ParallelIntraDecoder&) = delete;

  // As avcodec_send_packet: 0 when taken (the packet is referenced, the
  // caller keeps its own), AVERROR(EAGAIN) when pictures must be received
  // first, AVERROR_EOF after the end. A null packet starts the flush.
  int Send(const AVPacket* packet);
  // As avcodec_receive_frame: 0 with the next picture in *frame,
  // AVERROR(EAGAIN) when more packets are wanted, AVERROR_EOF when flushed
  // and drained, or the error that one packet's decoding gave (the next
  // call goes on with the packet after it). Waits only for a picture that
  // is being decoded when no more packets can be taken.
  int Receive(AVFrame* frame);

 private:
  struct Result {
    video::media::AvFramePtr frame;  // null: the packet gave no picture
    int error = 0;
    bool done = false;
  };
  struct Pending {
    video::media::AvPacketPtr packet;  // null: the end, for the group's decoder to drain
    std::int64_t group = 0;  // packets of one group go to one decoder, in order
  };
  ParallelIntraDecoder() = default;
  // The worker of decoders_[slot], which it alone replaces.
  void Work(std::size_t slot);
  // Waits for the next packet for a worker decoding *group (-1: none) whose
  // last packet was *sequence; moves on to the oldest untaken group when
  // that one is complete (*freshStart then tells the decoder must start
  // anew). False when the pool stops.
  bool TakePacket(std::int64_t* group, std::int64_t* sequence, video::media::AvPacketPtr* packet, bool* freshStart);
  // One packet's result (null: the end of a group whose decoder holds a picture back).
  static Result DecodeOne(video::media::PacketDecoder& decoder, const AVPacket* packet);
  // Under mutex_: whether no more packets of group can come.
  bool GroupClosed(std::int64_t group) const { return !grouped_ || group < lastGroup_ || flushing_; }

  // A decoder of the stream with the pool's tuning, opened; null with a message.
  std::function<video::media::AvCodecContextPtr(std::string* error)> open_;
  std::vector<video::media::AvCodecContextPtr> decoders_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workWaiting_;
  std::condition_variable resultReady_;
  std::map<std::int64_t, Pending> pending_;  // by sequence number, not yet taken by a worker
  std::map<std::int64_t, Result> results_;     // by sequence number, taken or done
  std::int64_t nextIn_ = 0;
  std::int64_t nextOut_ = 0;
  std::size_t capacity_ = 2;
  // Independent groups rather than single pictures: a group starts at an
  // intra picture (MPEG-4's I-VOP), and lastGroup_ is the newest sent.
  bool grouped_ = false;
  std::int64_t lastGroup_ = -1;
  std::int64_t nextFreeGroup_ = 0;  // the oldest group no worker has taken
  std::map<std::int64_t, std::int64_t> groupStarts_;  // sequence number of each untaken group's first packet
  bool bidirectionalSeen_ = false;  // a B-frame came: no more groups start
  bool flushing_ = false;
  bool stopping_ = false;
};

}  // namespace batch
