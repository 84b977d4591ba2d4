#pragma once
// Follows the bytes an AVI muxer writes after the start of its movi list and
// knows, at every moment, where the last whole chunk ends and how many
// pictures and audio bytes lie before it. With that the writer can patch the
// header of a file that is still growing (or that a full disk cut short) so
// that other tools read its true length.
//
// Writes that are not at the end of what was tracked (the muxer going back
// to patch a size) are ignored; a RIFF or LIST header is entered, not
// skipped, so the AVIX segments of an OpenDML file are followed too.

#include <array>
#include <cstdint>

namespace video::media {

class AviChunkTracker {
 public:
  // The first chunk header is at `offset` (just after "LIST size movi").
  void Start(std::int64_t offset);
  void Written(std::int64_t offset, const std::uint8_t* data, int size);

  bool Started() const { return next_ >= 0; }
  std::int64_t WholeEnd() const { return wholeEnd_; }
  std::int64_t VideoChunks() const { return videoChunks_; }
  std::int64_t AudioBytes() const { return audioBytes_; }
  // False once a second RIFF (AVIX) began: the first RIFF's sizes are final.
  bool InFirstRiff() const { return inFirstRiff_; }

 private:
  void HeaderDone();

  std::int64_t next_ = -1;  // the offset the next sequential byte lands on
  std::array<std::uint8_t, 12> header_{};
  int headerHave_ = 0;
  std::int64_t payloadLeft_ = 0;
  enum class Kind { Other, Video, Audio } kind_ = Kind::Other;
  std::int64_t chunkBytes_ = 0;
  std::int64_t wholeEnd_ = 0;
  std::int64_t videoChunks_ = 0;
  std::int64_t audioBytes_ = 0;
  bool inFirstRiff_ = true;
};

}  // namespace video::media
