/*
 * Parses sequential writes as AVI chunks, however the bytes are split between calls. Written
 * alternates between gathering a header into header_ and counting down payloadLeft_, which
 * HeaderDone sets in between. The counts move only when a chunk's last byte has arrived, so a torn
 * chunk is left out.
 */
#include "video/media/avi_chunk_tracker.h"

#include <algorithm>
#include <cstring>

namespace video::media {
namespace {

bool TagIs(const std::uint8_t* tag, const char* name) { return std::memcmp(tag, name, 4) == 0; }

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

void AviChunkTracker::Start(std::int64_t offset) {
  *this = AviChunkTracker{};
  next_ = offset;
  wholeEnd_ = offset;
}

void AviChunkTracker::Written(std::int64_t offset, const std::uint8_t* data, int size) {
  if (next_ < 0 || offset != next_ || size <= 0) return;
  next_ += size;
  while (size > 0) {
    if (payloadLeft_ > 0) {
      const std::int64_t used = std::min<std::int64_t>(payloadLeft_, size);
      payloadLeft_ -= used;
      data += used;
      size -= static_cast<int>(used);
      offset += used;
      if (payloadLeft_ == 0) {
        if (kind_ == Kind::Video) ++videoChunks_;
        if (kind_ == Kind::Audio) audioBytes_ += chunkBytes_;
        wholeEnd_ = offset;
      }
      continue;
    }
    // The first pass takes at most 8 bytes; if they begin with RIFF or LIST, the next pass takes 4
    // more, the list type.
    const bool container = headerHave_ >= 4 && (TagIs(header_.data(), "RIFF") ||
                                                 TagIs(header_.data(), "LIST"));
    const int wanted = container ? 12 : 8;
    const int used = std::min(size, wanted - headerHave_);
    std::memcpy(header_.data() + headerHave_, data, used);
    headerHave_ += used;
    data += used;
    size -= used;
    offset += used;
    if (headerHave_ < 8) continue;
    const bool isContainer = TagIs(header_.data(), "RIFF") || TagIs(header_.data(), "LIST");
    if (isContainer && headerHave_ < 12) continue;
    HeaderDone();
    if (payloadLeft_ == 0) wholeEnd_ = offset;
  }
}

void AviChunkTracker::HeaderDone() {
  const std::uint8_t* tag = header_.data();
  headerHave_ = 0;
  if (TagIs(tag, "RIFF") || TagIs(tag, "LIST")) {
    // Tracking starts inside the first RIFF, so one met here is a later one.
    if (TagIs(tag, "RIFF")) inFirstRiff_ = false;
    payloadLeft_ = 0;  // entered: its chunks follow
    return;
  }
  chunkBytes_ = Le32(tag + 4);
  // Chunks are padded to an even length: 5 audio bytes occupy 6, while chunkBytes_ keeps 5 for
  // audioBytes_.
  payloadLeft_ = chunkBytes_ + (chunkBytes_ & 1);
  kind_ = (tag[2] == 'd' && (tag[3] == 'c' || tag[3] == 'b')) ? Kind::Video
          : (tag[2] == 'w' && tag[3] == 'b')                   ? Kind::Audio
                                                               : Kind::Other;
  // An empty chunk skips the payload branch of Written, so its picture is counted here.
  if (payloadLeft_ == 0) {
    if (kind_ == Kind::Video) ++videoChunks_;
  }
}

}  // namespace video::media
