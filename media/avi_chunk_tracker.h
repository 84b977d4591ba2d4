#pragma once
// Follows the bytes an AVI muxer writes after the start of its movi list and
// knows, at every moment, where the last whole chunk ends and how many
// pictures and audio bytes lie before it. With that the writer can patch the
// header of a file that is still growing (or that a full disk cut short) so
// that other tools read its true length.
//
// Writes that are not at the end of what was tracked (the muxer going back
// to patch a size) are ignored; a RIFF or LIST header is entered, not
// skipped, so the AVIX segments of an OpenDML file are followed too. For the
// segment being written it keeps every whole chunk of every stream (where
// its data lies, its size, whether it is a key frame), which is what an
// OpenDML standard index of that segment lists.

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace video::media {

class AviChunkTracker {
 public:
  struct Chunk {
    std::int64_t dataOffset = 0;  // of the chunk's first data byte in the file
    std::uint32_t bytes = 0;
    bool key = true;
  };

  // The first chunk header is at `offset` (just after "LIST size movi").
  void Start(std::int64_t offset);
  void Written(std::int64_t offset, const std::uint8_t* data, int size);
  // The muxer is about to write a packet of `stream`: its chunk is a key
  // frame or not. Chunks nobody announced (the muxer's own empty chunks for
  // skipped frames) are listed as no key frame when empty, as one otherwise.
  void Announce(int stream, bool key);

  bool Started() const { return next_ >= 0; }
  std::int64_t WholeEnd() const { return wholeEnd_; }
  std::int64_t VideoChunks() const { return videoChunks_; }
  // Video chunks that hold a picture (the muxer's empty ones for skipped
  // frames left out).
  std::int64_t VideoPictures() const { return videoPictures_; }
  std::int64_t AudioBytes() const { return audioBytes_; }
  // False once a second RIFF (AVIX) began: the first RIFF's sizes are final.
  bool InFirstRiff() const { return segment_ == 0; }
  // 0 while in the first RIFF, then 1, 2, ... for each AVIX segment.
  int Segment() const { return segment_; }
  // Of the AVIX segment being written: the offsets of its "RIFF" and of its
  // movi list's "LIST"; -1 in the first RIFF.
  std::int64_t SegmentRiff() const { return segmentRiff_; }
  std::int64_t SegmentMovi() const { return segmentMovi_; }
  // The whole chunks of `stream` in the segment being written, in order.
  const std::vector<Chunk>& SegmentChunks(int stream) const;

 private:
  void HeaderDone(std::int64_t headerOffset);
  void ChunkDone();

  std::int64_t next_ = -1;  // the offset the next sequential byte lands on
  std::array<std::uint8_t, 12> header_{};
  int headerHave_ = 0;
  std::int64_t payloadLeft_ = 0;
  enum class Kind { Other, Video, Audio } kind_ = Kind::Other;
  std::int64_t chunkBytes_ = 0;
  std::int64_t wholeEnd_ = 0;
  std::int64_t videoChunks_ = 0;
  std::int64_t videoPictures_ = 0;
  std::int64_t audioBytes_ = 0;
  int segment_ = 0;
  std::int64_t segmentRiff_ = -1;
  std::int64_t segmentMovi_ = -1;
  bool moviPending_ = false;  // a RIFF began; its movi list comes next
  int chunkStream_ = -1;
  Chunk chunk_;  // the chunk being followed
  std::vector<std::vector<Chunk>> segmentChunks_;
  std::vector<std::deque<bool>> announced_;
};

}  // namespace video::media
