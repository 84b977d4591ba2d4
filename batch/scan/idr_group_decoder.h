#pragma once
// Decodes an H.264 stream for the scene detector's scan in groups side by
// side: each group starts at an IDR picture, which no later picture looks
// behind, and goes whole to one of several single-threaded decoders. Each
// decoded picture is reduced to the detector's working size (the luma's
// block averages, AverageBlocks) on the decoder's own thread, so a group
// decoded ahead of the reader waits as a few kilobytes a picture, not as
// full-size frames.
//
// FFmpeg's frame threads keep two cores only partly busy on a scan that
// leaves out the non-reference pictures: what is left is a chain in which
// each picture is predicted from the one before, and the thread holding it
// makes the next one wait. Independent groups have no such chain.
//
// A stream whose IDR pictures are far apart (or that has one only) has
// too few groups to share out: a group whose end the reader has not found
// after many packets goes to a decoder with FFmpeg's frame threads
// instead, so a long group uses the cores it can.
//
// The decoders' full-size pictures (reference pictures, pictures being
// decoded or waiting for output) are counted (HeldPictures) and kept within
// a budget of bytes, whatever the picture size and thread count: a worker
// starts a group ahead of the reader's only while the pictures held and
// what one more decoder is seen to hold fit in it, and a long group gets no
// more frame threads than the budget holds. The reader's own group is
// always decoded, so a budget smaller than one decoder's pictures slows the
// scan to one group at a time and never stops it.
//
// Pictures come out in presentation order (an IDR picture is shown after
// every picture before it), each a grey frame of (width / factor) x
// (height / factor) carrying the decoded picture's timestamps and damage
// flags. A send or receive error of a packet comes out in its place among
// the pictures, as one decoder would give it. The calls follow FFmpeg's
// send/receive contract; one thread (the reader's) makes them. The workers
// are owned here and joined by the destructor.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/av_owned.h"
#include "batch/scan/decoder_error_watch.h"
#include "batch/scan/held_pictures.h"
#include "batch/scan/non_reference_packets.h"
#include "batch/scan/scan_decoding.h"
#include "media/frame_convert.h"
#include "media/frame_decoder.h"

namespace batch {

class IdrGroupDecoder final : public video::media::FrameDecoder {
 public:
  // Whether a stream is decoded here: H.264 for a scan that wants large
  // pictures much reduced (reductionFactor 6 or more) and nothing else of
  // them. At one thread too: a group decoded afresh may show its damage
  // otherwise than one decoder going on from the group before, so every
  // thread count decodes the same groups.
  static bool Suits(const AVCodec& codec, const DecoderTuning& tuning, int reductionFactor);

  // threads workers (at most a few), each decoding a group at a time on a
  // decoder of its own with tuning applied, on one thread, or with threads
  // frame threads for a long group (which give one thread's pictures,
  // SteadyFrameDecoder). Null with a message when a decoder cannot be
  // opened.
  // pictureBudgetBytes: what the decoders' full-size pictures may take
  // together (at least kMinBudgetPictures pictures).
  static constexpr std::size_t kDefaultPictureBudgetBytes = 160u << 20;
  static constexpr int kMinBudgetPictures = 6;
  static std::unique_ptr<IdrGroupDecoder> Open(const AVCodec& codec, const AVCodecParameters& parameters,
                                               AVRational packetTimeBase, const DecoderTuning& tuning,
                                               int reductionFactor, int threads, std::string* error,
                                               std::size_t pictureBudgetBytes = kDefaultPictureBudgetBytes);
  ~IdrGroupDecoder() override;
  IdrGroupDecoder(const IdrGroupDecoder&) = delete;
  IdrGroupDecoder& operator=(const IdrGroupDecoder&) = delete;

  int SendPacket(const AVPacket* packet) override;
  int ReceiveFrame(AVFrame* frame) override;
  // The reader never seeks.
  void Flush() override {}

  // Groups begun so far (a test's view of the splitting).
  std::int64_t GroupsStarted() const;
  // The budget in full-size pictures, and the most the decoders held at once.
  int PictureBudget() const { return budgetPictures_; }
  int PeakHeldPictures() const { return held_.Peak(); }

 private:
  struct Output {
    video::media::AvFramePtr frame;  // null: error
    int error = 0;
  };
  struct Group {
    std::deque<video::media::AvPacketPtr> packets;  // not yet taken by the group's decoder
    std::deque<Output> outputs;     // decoded and reduced, in presentation order
    std::size_t outputBytes = 0;
    bool closed = false;  // no more packets come
    bool taken = false;   // a worker decodes it
    bool done = false;    // decoded and drained
  };

  // A group a worker has taken, with the budget's pictures it reserved.
  struct Taken {
    Group* group = nullptr;  // may be gone once done: the reader drops it
    bool lone = false;       // decoded with frame threads (a long group still being read)
    int reserved = 0;
  };
  class OwnDecoder;

  IdrGroupDecoder(const AVCodecParameters& parameters, int reductionFactor);
  // A worker: takes a group, decodes it on a decoder of its own, lets go of
  // the decoder's share of the budget; until the pool stops.
  void Work();
  // Waits for a group to start on and the budget's pictures for it; none
  // when the pool stops.
  std::optional<Taken> TakeGroup();
  // Decodes the group through a decode loop, handing its pictures (and the
  // packets its decoder refused) to the reader as they come; false when the
  // pool stopped meanwhile.
  bool DecodeGroup(Taken& taken, OwnDecoder& decoder, AVFrame& decoded, video::media::FrameConverter& converter,
                   cv::Mat& grey);
  // For a group without a decoder: one failure in place of its pictures.
  bool FailGroup(Taken& taken);
  // Lets go of the group's packets to its end, then marks it done; false
  // when the pool stopped meanwhile.
  bool DropRest(Taken& taken);
  // The group's next packet, as a DecodeLoop reads one (waiting for it, or
  // for room for the group's pictures): 0, AVERROR_EOF at the group's end,
  // AVERROR_EXIT when the pool stops. A null packet: the packet is let go.
  int NextPacketOf(Group& group, AVPacket* packet);
  // Hands outputs to the reader; end marks the group done. Learns what one
  // decoder holds once it has decoded enough packets.
  void Publish(Taken& taken, std::vector<Output> outputs, bool end, std::int64_t packetsDecoded, int peakPictures);
  // After the group's decoder is gone: its reserved pictures go back to the budget.
  void ReleaseGroup(const Taken& taken, int peakPictures);
  // A new decoder for one group: on one thread, or (lone) with frame threads
  // that give one thread's pictures (SteadyFrameDecoder). Null when none
  // can be opened.
  std::unique_ptr<OwnDecoder> GroupDecoder(bool lone) const;
  // Under mutex_: the budget's pictures a worker may reserve for the group
  // at `at` now; 0 when it must wait. The reader's group always gets them.
  int BudgetFor(std::deque<std::unique_ptr<Group>>::const_iterator at, bool lone) const;
  // Under mutex_: whether SendPacket would take a packet now.
  bool RoomForPackets() const;
  // Whether a new group may start at packet.
  bool StartsGroup(const AVPacket& packet);
  // The reduced picture of a decoded frame, or null without memory.
  video::media::AvFramePtr Reduce(const AVFrame& decoded, video::media::FrameConverter& converter, cv::Mat& grey) const;

  NonReferencePackets nals_;
  const int factor_;

  // Opens a decoder of the stream with the tuning on decoderThreads threads,
  // its errors and pictures watched by a new *watch when watch is given;
  // null with a message.
  std::function<video::media::AvCodecContextPtr(int decoderThreads, std::unique_ptr<HeldPictures::DecoderWatch>* watch,
                             std::string* error)>
      open_;
  HeldPictures held_;  // outlives every decoder: the workers are joined first
  int budgetPictures_ = kMinBudgetPictures;
  // The most pictures one group's decoder was seen to hold; until one is
  // done, what H.264 allows (16 reference pictures, the one decoded and one
  // waiting to be output).
  int decoderPictures_ = 18;
  int reservedPictures_ = 0;  // by the groups whose decoders live
  bool firstDone_ = false;    // a group's decoder has told its peak
  std::shared_ptr<AVCodecParameters> parameters_;
  int loneThreads_ = 1;    // frame threads, for a lone group still being read
  bool loneBusy_ = false;  // a worker decodes such a group
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::condition_variable workWaiting_;   // workers: a packet, a group, room for output, stop
  std::condition_variable outputReady_;   // the reader: an output, a group done, a packet taken
  std::deque<std::unique_ptr<Group>> groups_;  // oldest first; the reader takes from the front
  std::size_t pendingPackets_ = 0;  // sent and not yet taken by a worker
  std::size_t pendingBytes_ = 0;
  std::int64_t groupsStarted_ = 0;
  bool flushing_ = false;
  bool stopping_ = false;
  // Who sleeps: the others are told of a change only when someone does.
  bool readerWaiting_ = false;
  int workersWaiting_ = 0;
};

}  // namespace batch
