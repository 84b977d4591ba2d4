#pragma once
// The one threaded encode-and-mux writer of the media core: the callers'
// frames go through a bounded queue to one encoder thread that converts,
// encodes and writes them into a file (AVI, Matroska or MP4, see
// container.h) through the media core's one muxer (packet_muxer.h).
//
// Streams: the plan brings opened encoders; stream i of the file is encoder
// i. Streams copied from a source (CopiedStream: its codec parameters and
// the time base of its packets) follow the encoders'; their packets go in
// through SendCopied as they came, data, flags and times unchanged. Video frames in any format and size are converted to the encoder's
// format, size and range (a frame already in it is encoded as it is); audio
// frames must already be in the encoder's sample format.
//
// Items: each queued item is handed, on the encoder thread, to the plan's
// handler, which calls SendFrame and friends (a recorder places its frames
// on its own clock there). Without a handler a Frame item is encoded as the
// next frame of its stream (pts 0, 1, 2, ... in the encoder's time base), an
// Encoded item's packet (encoded elsewhere, in the stream's codec) is written
// as it is as the next frame, a Repeat item stores the stream's last packet again as the next frame, and a
// Flush item hands what was written to the operating system.
//
// Queue: at most maxItems items and maxBytes bytes of frames are queued.
// When it is full, Push waits for room (WhenFull::Wait) or drops the item
// (WhenFull::Drop, for live sources that must not stall). Items are encoded
// in the order they were pushed.
//
// Errors never throw. The first failure is kept as one WriteFailure (disk
// full, no permission, other I/O, encoder); from then on nothing more is
// written, SendFrame returns false, and Push refuses new items. An AVI
// header's lengths are then patched in place up to the last whole chunk and
// the torn tail is cut off, so the file keeps every whole frame written and
// plays; a Matroska or MP4 file is cut back to its last refresh. A writer that could not even write its header removes the file.
// Nothing is logged here: the caller, who knows what the file is for, says
// so in its own words.
//
// Threads: Push, Finish, Failure and FileBytes may be called from any
// thread; SendFrame, RepeatLast, FlushToSink, RefreshLengths and Fail only
// from the handler (the encoder thread).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/av_owned.h"
#include "media/container.h"
#include "media/output_sink.h"
#include "media/packet_muxer.h"
#include "media/scaler_cache.h"
#include "media/write_failure.h"

namespace video::media {

// What Push does with an item while the queue is full.
enum class WhenFull {
  Wait,  // wait for room: nothing is lost, the caller is held up
  Drop,  // drop it at once: a live source is never held up
};

class EncodeMuxWriter {
 public:
  enum class ItemKind { Frame, Repeat, Flush, Encoded };
  struct Item {
    ItemKind kind = ItemKind::Frame;
    int stream = 0;
    AvFramePtr frame;          // Frame: owned by the item, then by the writer
    std::int64_t stampUs = 0;  // the caller's own time of the item, for its handler
    AvPacketPtr packet;        // Encoded: owned by the item, then by the writer
  };
  // Called on the encoder thread for every item, in order, also after a
  // failure (so that a caller can count what was lost).
  using ItemHandler = std::function<void(Item& item, EncodeMuxWriter& writer)>;

  // A stream written from a source's packets, not encoded here.
  struct CopiedStream {
    std::shared_ptr<const AVCodecParameters> parameters;  // the source's; the writer copies them
    AVRational timeBase{1, 1'000'000};                    // of the packets given to SendCopied
    AVRational frameRate{0, 1};                           // video: the stated rate, where known
  };
  struct Plan {
    std::string path;                   // the file to create when sink is null; named in messages
    std::shared_ptr<OutputSink> sink;   // null: a new file at path
    Container container = Container::Avi;
    std::vector<AvCodecContextPtr> encoders;  // opened
    std::vector<CopiedStream> copied;         // after the encoders' streams; one stream at least in all
    std::size_t maxItems = 4;
    std::int64_t maxBytes = 0;          // of queued frame data; 0: no limit but maxItems
    std::int64_t maxInterleaveDeltaUs = -1;  // -1: the muxer's default
    ItemHandler handler;                // null: the default handling above
    // Reserve room in the header for the index of the OpenDML segment being
    // written, so that a file killed beyond its first GiB still has one
    // (costs up to about 1 MB of header; for files that may be killed).
    bool indexWhileWriting = false;
    // Called once, on the encoder thread, at the first failure while
    // writing (not for failures of Open or Finish).
    std::function<void(const WriteFailure&)> onFailure;
  };
  struct OpenResult {
    std::unique_ptr<EncodeMuxWriter> writer;  // null on failure
    WriteFailure failure;
    std::string detail;  // the path and what went wrong
  };
  // Creates the file, writes its header and starts the encoder thread.
  static OpenResult Open(Plan plan);
  ~EncodeMuxWriter();  // finishes the file if Finish was not called

  EncodeMuxWriter(const EncodeMuxWriter&) = delete;
  EncodeMuxWriter& operator=(const EncodeMuxWriter&) = delete;

  enum class Pushed {
    Queued,
    Dropped,  // the queue was full (WhenFull::Drop) or the writer has failed
    Closed,   // Finish has begun
  };
  Pushed Push(Item item, WhenFull whenFull);
  // Idempotent: encodes what is queued, flushes the encoders, writes the
  // trailer and closes the file. Returns the first failure of the writer's
  // whole life (code None when the file is complete).
  WriteFailure Finish();
  WriteFailure Failure() const;
  std::int64_t FileBytes() const { return muxer_ ? muxer_->FileBytes() : 0; }  // the file's size so far
  // Once Finish returned: the pictures the file holds whole (what a full
  // disk left of them); -1 before, or when the file was never begun.
  std::int64_t PicturesInFile() const { return picturesInFile_.load(); }
  const std::string& Path() const { return plan_.path; }

  // Encoder thread only. `frame` (video: any format; audio: the encoder's)
  // with pts in the encoder's time base; the writer does not keep it. True
  // once its packets are written.
  bool SendFrame(int stream, AVFrame& frame);
  // A packet encoded elsewhere (the stream's codec and picture size), with
  // pts in the encoder's time base, written as the stream's next packet;
  // the writer takes its reference. Video: kept as the last packet, so
  // RepeatLast stores it again. True once written.
  bool SendPacket(int stream, AVPacket& packet);
  // The stream's last packet stored again with `pts`: for intra-only codecs,
  // a repeated picture without encoding it again. False when there is none.
  bool RepeatLast(int stream, std::int64_t pts);
  // Hands what was written to the operating system (no sync).
  bool FlushToSink();
  // A copied stream's packet (pts and dts in its CopiedStream's time base),
  // written as it is; the writer takes its reference. True once written.
  bool SendCopied(int stream, AVPacket& packet);
  // Hands what the muxer holds to the file so that a writer killed now
  // leaves a file that plays up to here: patches an AVI header's lengths up
  // to the last whole chunk, closes Matroska's cluster or MP4's fragment.
  bool RefreshLengths();
  // After a RefreshLengths that succeeded: the pictures the file holds
  // whole on disk (its header counts them).
  std::int64_t PicturesOnDisk() const;
  // Keeps `failure` as the writer's failure unless one is kept already.
  void Fail(const WriteFailure& failure);
  const AVCodecContext& Encoder(int stream) const { return *encoders_[stream]; }
  Container ContainerKind() const { return plan_.container; }
  bool Failed() const { return Failure().Failed(); }

 private:
  struct Queued {
    Item item;
    std::int64_t bytes = 0;
  };

  explicit EncodeMuxWriter(Plan plan);
  std::string OpenFile(WriteFailure* failure);
  void Run();
  void Handle(Item& item);
  bool Drain(int stream);
  bool WritePacket(int stream, AVPacket& packet);
  // Every packet goes to the muxer through here.
  bool Mux(AVPacket& packet);
  // Keeps what the writer needs of a stream the muxer added (`added`: its
  // index or the muxer's error); the message on failure.
  std::string Added(int added, AVRational timeBase, WriteFailure* failure);
  bool EndFile();

  Plan plan_;
  std::vector<AvCodecContextPtr> encoders_;
  // Set by Open and kept until destruction (FileBytes reads it).
  std::unique_ptr<PacketMuxer> muxer_;
  std::vector<AVRational> inTimeBases_;  // of the packets each stream is given
  std::vector<AvPacketPtr> lastPackets_;
  std::vector<std::int64_t> nextPts_;  // the default handler's frame counts
  ScalerCache scaler_;
  AvFramePtr converted_;
  AvPacketPtr packet_;
  std::atomic<std::int64_t> picturesInFile_{-1};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable room_;
  std::deque<Queued> queue_;
  std::int64_t queuedBytes_ = 0;
  bool stopping_ = false;
  bool closing_ = false;  // failures while finishing are not reported as events
  WriteFailure failure_;
  std::mutex finishMutex_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace video::media
