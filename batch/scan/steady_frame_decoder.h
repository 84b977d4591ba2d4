#pragma once
// A frame-threaded decoder whose pictures are, picture for picture, those
// one thread would give, damaged streams included.
//
// FFmpeg's frame threads decode a clean stream exactly as one thread does.
// On a damaged one they do not: a picture may be predicted from a
// reference whose error concealment another thread has not finished, and
// which packets fail depends on the threads' timing. So each packet is
// tagged (reordered_opaque) with its place in decoding order, and a picture
// is given only once every packet sent before it, and the next 16, have
// given their pictures and no thread has reported an error: FFmpeg collects
// its threads' work in the order of the packets, so by then every packet up
// to it was decoded cleanly. (The next 16: the damage of a picture others
// are predicted from may show only in theirs.)
//
// At the first sign of damage (a decoder error, returned or logged: with
// frame threads a picture's own damage flags may be read before its
// concealment; a picture flagged as damaged or concealed; a packet whose
// picture does not come; more pictures waiting than any stream's
// reordering explains) the threads' pictures not yet given are dropped,
// and a decoder on one thread decodes the packets again from a fresh start
// (an H.264 IDR picture, another codec's key frame): the one before the
// last at or before the oldest of them, since that one may be the damaged
// picture, which one decoder conceals from the pictures before it. It
// gives only the pictures not given before, and decodes the rest of the
// stream: the errors and damage flags that come out are its own, once
// each. (Going back to the threads at a later fresh start would not give
// one decoder's pictures, for the same reason.)
//
// Packets since that fresh start are kept for this; a stream whose fresh
// starts are further apart than kKeptBytes goes over to one thread when the
// budget is reached (its pictures stay the same, only slower).
//
// The calls follow FFmpeg's send/receive contract (FrameDecoder); one
// thread makes them. Not for seeking readers: Flush() starts again as new.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "media/av_owned.h"
#include "batch/scan/decoder_error_watch.h"
#include "batch/scan/non_reference_packets.h"
#include "media/decode_loop.h"
#include "media/frame_decoder.h"

namespace batch {

class SteadyFrameDecoder final : public video::media::FrameDecoder {
 public:
  // Opens a decoder of the same stream and tuning on one thread; null when
  // it cannot. Called once, at the first fallback.
  using SingleOpener = std::function<video::media::AvCodecContextPtr()>;

  // threaded: an open decoder with frame threads, watched by errors since
  // before it was opened; neither is owned, both must outlive this.
  // parameters: its stream's, for where a fresh start lies.
  SteadyFrameDecoder(AVCodecContext* threaded, const DecoderErrorWatch& errors, const AVCodecParameters& parameters,
                     SingleOpener openSingle);
  ~SteadyFrameDecoder() override;
  SteadyFrameDecoder(const SteadyFrameDecoder&) = delete;
  SteadyFrameDecoder& operator=(const SteadyFrameDecoder&) = delete;

  int SendPacket(const AVPacket* packet) override;
  int ReceiveFrame(AVFrame* frame) override;
  void Flush() override;

  // How often decoding went over to one thread (a test's view).
  std::int64_t Fallbacks() const { return fallbacks_; }

  static constexpr std::size_t kKeptBytes = 96u << 20;

 private:
  struct Kept {
    std::int64_t tag = 0;
    video::media::AvPacketPtr packet;
    bool freshStart = false;
  };

  bool IsFreshStart(const AVPacket& packet);
  int SendThreaded(const AVPacket& packet, std::int64_t tag, bool freshStart);
  int ReceiveThreaded(AVFrame* frame);
  int ReceiveSingle(AVFrame* frame);
  // Gives the first picture waiting when every packet before it has given
  // its picture; false when there is none such.
  bool GiveWaiting(AVFrame* frame);
  // A picture came out of the frame threads: false when it shows damage.
  bool TakeThreaded(video::media::AvFramePtr picture);
  // Goes over to one thread; false without memory for its decoder.
  bool FallBack();
  void TrimKept();
  std::int64_t OldestNotGiven() const;

  AVCodecContext* threaded_;
  const DecoderErrorWatch& errors_;  // of threaded_
  std::int64_t errorsSeen_ = 0;    // errors_ when the threads started
  SingleOpener openSingle_;
  video::media::AvCodecContextPtr single_;
  bool onOneThread_ = false;
  std::optional<NonReferencePackets> h264_;  // fresh starts by NAL type; otherwise by key flag
  std::int64_t nextTag_ = 0;
  bool nextIsStart_ = true;  // the stream's first packet (or the first after Flush) starts afresh

  // Frame threads.
  std::deque<Kept> kept_;        // sent since the fresh start before the oldest picture not given
  std::deque<std::int64_t> freshTags_;  // the tags of the fresh starts in kept_
  std::size_t keptBytes_ = 0;
  std::deque<video::media::AvFramePtr> waiting_;    // out of the decoder, in its order, not yet given
  std::set<std::int64_t> cameOut_;  // tags at or after firstMissing_ whose picture came
  std::int64_t firstMissing_ = 0;   // the oldest tag whose picture has not come
  std::set<std::int64_t> given_;    // tags given, from the oldest kept one on
  bool threadedDrained_ = false;

  // One thread: the decoder runs behind a decode loop of its own, which
  // reads the packets to decode again, then the caller's.
  int ReadSingle(AVPacket* packet);
  std::unique_ptr<video::media::DecodeLoop> singleLoop_;  // over single_, made at the first fallback
  std::deque<Kept> replay_;          // to send again before anything new
  Kept incoming_;                    // the caller's packet, waiting for the loop to read it
  bool flushing_ = false;            // the caller sent the end
  std::int64_t owedErrors_ = 0;      // refusals the loop counted and the caller has not been given
  int owedCode_ = 0;
  video::media::AvFramePtr held_;                    // a picture that came after a refusal still owed
  bool failed_ = false;
  std::int64_t fallbacks_ = 0;
};

}  // namespace batch
