#pragma once
// Reads the frames of one video file by index, frame-exact on every codec
// FFmpeg decodes (intra-only and long-GOP with B-frames alike).
//
// On opening, an index of the video stream is built from packet headers only
// (no decoding): the presentation time and key flag of every frame. For AVI
// files the demuxer's own index (idx1 / OpenDML) is used when it covers the
// file, so even an hours-long recording opens without reading its data;
// other containers are read packet by packet once. The index gives the exact
// frame count (no duration x rate guess) and the key frame to seek to.
// Packets the file marks as discarded or corrupt, and empty AVI chunks, are
// not frames. A file whose first frame does not decode is refused.
//
// Frame k is the k-th frame in presentation order. Reading frame k:
//  - from the cache when it is there: the last two frames returned, and the
//    frames decoded on the way to the last seek targets;
//  - by decoding on when k is at or shortly after the decoder's position
//    (sequential reads never seek);
//  - otherwise by seeking to the last key frame at or before k and decoding
//    forward, caching the frames decoded on the way (so a run of steps back
//    costs one group of pictures, not one per step).
// Frames are matched by presentation time where every packet carries one;
// in AVI (which stores none) by counting from the key frame.
//
// Not thread-safe; used from one thread. Decoding may use FFmpeg's own
// threads (see Options).

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "video/engine/av_owned.h"
#include "video/video_errors.h"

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

  std::int32_t FrameCount() const { return static_cast<std::int32_t>(framePts_.size()); }
  int Width() const;
  int Height() const;
  double FramesPerSecond() const;
  const std::string& Path() const { return path_; }
  // Seeks made so far (for checks that forward reading never seeks).
  std::int64_t Seeks() const { return seeks_; }

  // Frame `index` as a new reference (the caller owns it; the picture data
  // is shared with the cache and must not be written). Null with *error set
  // (EndOfSource past the end, DecodeFailed / SeekFailed when the file is
  // broken there).
  AvFramePtr ReadFrame(std::int32_t index, VideoError* error);

 private:
  struct Packet {  // one video packet, in decode order
    std::int64_t pts;
    std::int64_t dts;
    bool key;
  };
  struct Cached {
    std::int32_t index;
    AvFramePtr frame;
  };

  SpoolReader() = default;
  bool BuildIndex(std::string* detail);
  bool IndexFromDemuxer();
  bool IndexFromPackets();
  void FinishIndex();

  std::int32_t IndexOfPts(std::int64_t pts) const;  // -1 when not a frame
  std::int32_t KeyFrameAtOrBefore(std::int32_t index) const;
  bool SeekToKeyFrame(std::int32_t keyFrame);
  bool SeekToStart();
  // The next decoded frame and its index; null at the end or on failure.
  AvFramePtr DecodeNext(std::int32_t* index, VideoError* error);
  void Remember(std::int32_t index, const AVFrame& frame);
  AvFramePtr FromCache(std::int32_t index) const;

  std::string path_;
  Options options_;
  AvInputPtr format_;
  AvCodecContextPtr decoder_;
  AvPacketPtr packet_;
  int stream_ = -1;

  // The index: packets in decode order; presentation times in order (one
  // per frame); key frames as frame indexes, ascending, with the packet each
  // starts at.
  std::vector<Packet> packets_;
  bool byPts_ = true;  // every packet has a pts; else frames are counted
  std::vector<std::int64_t> framePts_;
  std::vector<std::int32_t> keyFrames_;
  std::vector<std::size_t> keyPackets_;

  // Decoder position: the index the next decoded frame is expected to have
  // (counting mode), and whether the decoder can go on from here.
  std::int32_t nextIndex_ = 0;
  bool positioned_ = false;
  bool draining_ = false;
  bool finished_ = false;
  // After a seek: frames below this index may be leftovers of an open group
  // of pictures and are not cached; the first packet read tells where the
  // demuxer landed (counting mode).
  std::int32_t seekFloor_ = 0;
  bool resync_ = false;

  std::deque<Cached> cache_;       // frames decoded on the way to a seek target
  std::array<Cached, 2> recent_{};  // the last two frames returned
  std::size_t cacheLimit_ = 8;
  std::int64_t seeks_ = 0;
};

}  // namespace video::engine
