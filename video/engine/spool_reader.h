#pragma once
// Reads the frames of one video file by index, frame-exact on every codec
// FFmpeg decodes (intra-only and long-GOP with B-frames alike), and on files
// whose timestamps cannot be trusted.
//
// On opening, an index of the video stream is built from packet headers only
// (no decoding): for every packet in decode order its timestamps, byte
// position and key flag. For AVI files the demuxer's own index (idx1 /
// OpenDML) is used when it covers the file, so even an hours-long recording
// opens without reading its data; other containers are read packet by packet
// once. Packets the file marks as discarded (before an edit list's start) and
// empty AVI chunks are not frames; a packet marked corrupt (the last one of a
// file cut short) is, when the decoder makes a picture of it, as FFmpeg's
// own decode does.
//
// Frame identity. Frame k is the k-th picture in presentation order, as
// FFmpeg's decoder delivers the file from its start. Every packet sent to the
// decoder is tagged with its place in the index (the decoder hands the tag
// back on the picture it belongs to), so a delivered picture is always known
// by the packet it came from, whatever the timestamps say:
//  - where every frame packet has a distinct presentation time and the times
//    are not simply the decode order of a stream that reorders (a file muxed
//    with pts = dts), a picture's index is the rank of its packet's time;
//  - otherwise pictures are counted in delivery order from the key frame
//    of their own packet's group, whose index the packet index knows: the
//    pictures before it in decode order, plus those after it that its own
//    time says come first (the leading pictures of an open group). What
//    counts is only what the decoder delivered and the packets it came from,
//    never what had been sent when it came: frame threads hold up to one
//    packet per thread, and a packed B-frame packet gives two pictures, so
//    the count is the same at every thread count.
// Either way an index names one picture however it is reached: in order, by
// a jump, or by stepping back, at any number of decoder threads; a picture
// the decoder cannot make leaves its index empty (DecodeFailed) instead of
// shifting the ones after it.
//
// Reading frame k:
//  - from the cache when it is there: the last two frames returned, and the
//    frames decoded on the way to the last seek targets;
//  - by decoding on when k is at or shortly after the decoder's position
//    (sequential reads never seek);
//  - otherwise by seeking to the last key frame at or before k and decoding
//    forward, caching the frames decoded on the way (so a run of steps back
//    costs one group of pictures, not one per step). Where a decoder started
//    at an open group's key frame holds pictures back (H.264 at a recovery
//    point near the end of a file), the group before is decoded instead. A seek is checked
//    against the index by the first packet it lands on; when the demuxer
//    lands late or cannot seek by time (raw .h264/.hevc/.m4v streams), the
//    reader seeks by byte position, and as the last resort opens the file
//    again at its start.
//
// Not thread-safe; used from one thread. Decoding may use FFmpeg's own
// threads (see Options).

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "video/engine/av_owned.h"
#include "video/video_errors.h"

namespace video::media {
class DecodeLoop;
class MediaInput;
}  // namespace video::media

namespace video::engine {

class SpoolReader {
 public:
  struct Options {
    // Decoder threads: 0 lets FFmpeg choose (frame and slice threads), 1
    // decodes on the calling thread only.
    int decodeThreads = 0;
    // Upper bound for the cache of decoded frames, in bytes of picture data.
    std::size_t cacheBytes = 64u << 20;
  };

  struct OpenResult {
    std::unique_ptr<SpoolReader> reader;  // null on failure
    VideoError error = VideoError::None;
    std::string detail;  // names the file and what went wrong
  };
  static OpenResult Open(const std::string& path, const Options& options);

  ~SpoolReader();

  std::int32_t FrameCount() const { return frameCount_; }
  int Width() const;
  int Height() const;
  double FramesPerSecond() const;
  const std::string& Path() const { return path_; }
  // Seeks made so far (for checks that forward reading never seeks).
  std::int64_t Seeks() const { return seeks_; }

  // Frame `index` as a new reference (the caller owns it; the picture data
  // is shared with the cache and must not be written). Null with *error set
  // (EndOfSource past the end, DecodeFailed when the picture cannot be made
  // or the file cannot be read there, SeekFailed when no way back works).
  AvFramePtr ReadFrame(std::int32_t index, VideoError* error);

 private:
  struct Packet {  // one video packet, in decode order
    std::int64_t pts;
    std::int64_t dts;
    std::int64_t pos;  // byte position in the file; -1 when unknown
    std::int32_t frame = -1;  // presentation index (time mode); -1 not a frame
    bool key = false;
    bool picture = true;  // gives a frame (not discarded)
  };
  struct Key {
    std::int32_t frame;   // index of its picture (a lower bound until known)
    std::int32_t packet;  // its place in packets_
    std::int32_t before;  // frames before it in decode order
    bool known;           // frame is exact: decoding may start here
  };
  struct Cached {
    std::int32_t index;
    AvFramePtr frame;
  };
  enum class Identity { ByTime, ByCount };

  SpoolReader();
  bool BuildIndex(std::string* detail);
  bool IndexFromDemuxer();
  void IndexFromPackets();
  void FillMissingTimes();
  void ChooseIdentity();
  void FinishIndex();

  // The packet a demuxed packet is, by byte position or decode time; -1 when
  // the index does not know it.
  std::int32_t Identify(const AVPacket& packet);
  // The packet reader of the decode loop: the next packet of the stream,
  // tagged; after a seek, packets before the first key frame are skipped.
  int NextPacket(AVPacket* packet);
  // The index of a delivered picture (-1: not one of the file's frames, or
  // one that cannot be placed).
  std::int32_t IndexOf(const AVFrame& frame);

  // The last key frame at or before `index` whose place is known (into
  // keys_); 0 at least.
  std::int32_t KeyAtOrBefore(std::int32_t index) const;
  // The entry of a key packet; counting lists every one.
  Key& KeyOfPacket(std::int32_t packet);
  // The key frame whose group a packet is in: the last key packet at or
  // before it that gives a picture; null before the first.
  const Key* GroupOf(std::int32_t packet) const;
  bool SeekToKey(std::int32_t key);
  enum class Landing { AfterSeek, AtStart };
  // Reads the first packet after a seek: true when it is known and at or
  // before `packet`.
  bool Landed(std::int32_t packet, Landing landing);
  void StartDecodingAt(std::int32_t key);
  enum class Route { Onward, AfterSeek };
  // Decodes on to frame `index`; null with *error when it does not come.
  AvFramePtr DecodeTo(std::int32_t index, Route route, VideoError* error);
  AvFramePtr SeekFailed(VideoError* error);
  // The next decoded frame and its index; null at the end or on failure.
  AvFramePtr DecodeNext(std::int32_t* index, VideoError* error);
  void Remember(std::int32_t index, const AVFrame& frame);
  AvFramePtr FromCache(std::int32_t index) const;

  std::string path_;
  Options options_;
  std::unique_ptr<media::MediaInput> input_;
  std::unique_ptr<media::DecodeLoop> loop_;
  int stream_ = -1;

  // The index.
  std::vector<Packet> packets_;
  std::vector<Key> keys_;  // in decode order, which is also the order of their frames
  std::int32_t frameCount_ = 0;
  Identity identity_ = Identity::ByTime;
  std::vector<std::pair<std::int64_t, std::int32_t>> byPos_;  // known positions, packet
  bool dtsAscending_ = true;  // packets_ can be searched by decode time

  // Demuxer position: the packet expected next, and a packet read while
  // checking a seek, handed to the decoder first.
  std::int32_t nextPacket_ = 0;
  AvPacketPtr pending_;
  std::int32_t pendingTag_ = -2;  // -2: none pending
  bool skipToKey_ = false;

  // Decoder position: the index the next decoded frame is expected to have,
  // and whether the decoder can go on from here.
  std::int32_t nextIndex_ = 0;
  bool positioned_ = false;
  bool finished_ = false;
  // Counting, from the pictures delivered since decoding started (never from
  // what was sent: frame threads hold many packets): the last index given,
  // the packet of the latest key frame whose picture has come, the key
  // frame decoding started at until its picture comes (its leading pictures
  // cannot be made), and the leading pictures seen of one key frame.
  std::int32_t lastIndex_ = -1;
  std::int32_t shownKey_ = -1;
  std::int32_t startKey_ = -1;
  std::int32_t leadingKey_ = -1;
  std::int32_t leadingSeen_ = 0;
  // After a seek: frames below this index may be leftovers of an open group
  // of pictures and are not returned or cached.
  std::int32_t seekFloor_ = 0;

  std::deque<Cached> cache_;       // frames decoded on the way to a seek target
  std::array<Cached, 2> recent_{};  // the last two frames returned
  std::size_t cacheLimit_ = 8;
  std::int64_t seeks_ = 0;
};

}  // namespace video::engine
