#include "media/avi_chunk_tracker.h"

#include <algorithm>
#include <cstring>

namespace video::media {
namespace {

bool TagIs(const std::uint8_t* tag, const char* name) { return std::memcmp(tag, name, 4) == 0; }

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// "00dc", "01wb", ...: the stream a chunk belongs to; -1 for other chunks.
int StreamOf(const std::uint8_t* tag) {
  if (tag[0] < '0' || tag[0] > '9' || tag[1] < '0' || tag[1] > '9') return -1;
  return (tag[0] - '0') * 10 + (tag[1] - '0');
}

}  // namespace

void AviChunkTracker::Start(std::int64_t offset) {
  *this = AviChunkTracker{};
  next_ = offset;
  wholeEnd_ = offset;
}

void AviChunkTracker::Announce(int stream, bool key) {
  if (stream < 0 || stream > 99) return;
  if (announced_.size() <= static_cast<std::size_t>(stream)) announced_.resize(stream + 1);
  announced_[stream].push_back(key);
}

const std::vector<AviChunkTracker::Chunk>& AviChunkTracker::SegmentChunks(int stream) const {
  static const std::vector<Chunk> kNone;
  return stream >= 0 && static_cast<std::size_t>(stream) < segmentChunks_.size() ? segmentChunks_[stream] : kNone;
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
        ChunkDone();
        wholeEnd_ = offset;
      }
      continue;
    }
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
    HeaderDone(offset - headerHave_);
    if (payloadLeft_ == 0) wholeEnd_ = offset;
  }
}

void AviChunkTracker::HeaderDone(std::int64_t headerOffset) {
  const std::uint8_t* tag = header_.data();
  const int headerBytes = headerHave_;
  headerHave_ = 0;
  if (TagIs(tag, "RIFF") || TagIs(tag, "LIST")) {
    if (TagIs(tag, "RIFF")) {
      ++segment_;
      segmentRiff_ = headerOffset;
      segmentMovi_ = -1;
      moviPending_ = true;
      for (std::vector<Chunk>& chunks : segmentChunks_) chunks.clear();
    } else if (moviPending_ && TagIs(tag + 8, "movi")) {
      segmentMovi_ = headerOffset;
      moviPending_ = false;
    }
    payloadLeft_ = 0;  // entered: its chunks follow
    return;
  }
  chunkBytes_ = Le32(tag + 4);
  payloadLeft_ = chunkBytes_ + (chunkBytes_ & 1);
  kind_ = (tag[2] == 'd' && (tag[3] == 'c' || tag[3] == 'b')) ? Kind::Video
          : (tag[2] == 'w' && tag[3] == 'b')                   ? Kind::Audio
                                                               : Kind::Other;
  chunkStream_ = kind_ == Kind::Other ? -1 : StreamOf(tag);
  chunk_ = Chunk{headerOffset + headerBytes, static_cast<std::uint32_t>(chunkBytes_), chunkBytes_ > 0};
  if (chunkStream_ >= 0 && chunkBytes_ > 0 && static_cast<std::size_t>(chunkStream_) < announced_.size() &&
      !announced_[chunkStream_].empty()) {
    chunk_.key = announced_[chunkStream_].front();
    announced_[chunkStream_].pop_front();
  }
  if (payloadLeft_ == 0) ChunkDone();
}

void AviChunkTracker::ChunkDone() {
  if (kind_ == Kind::Video) ++videoChunks_;
  if (kind_ == Kind::Video && chunkBytes_ > 0) ++videoPictures_;
  if (kind_ == Kind::Audio) audioBytes_ += chunkBytes_;
  if (chunkStream_ >= 0 && segment_ > 0) {
    if (segmentChunks_.size() <= static_cast<std::size_t>(chunkStream_)) segmentChunks_.resize(chunkStream_ + 1);
    segmentChunks_[chunkStream_].push_back(chunk_);
  }
  kind_ = Kind::Other;
  chunkStream_ = -1;
}

}  // namespace video::media
