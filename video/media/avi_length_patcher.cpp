#include "video/media/avi_length_patcher.h"

#include <algorithm>
#include <cstring>

namespace video::media {
namespace {

// The AVI header (hdrl and its padding) lies well within this.
constexpr std::size_t kHeaderCopyBytes = 64 << 10;
// The first RIFF's sizes are 32-bit and the muxer starts an AVIX segment at
// 1 GiB; beyond that only the counts are patched.
constexpr std::int64_t kFirstRiffLimit = 1LL << 30;

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
  p[2] = (v >> 16) & 0xff;
  p[3] = (v >> 24) & 0xff;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

void AviLengthPatcher::Written(std::int64_t offset, const std::uint8_t* data, int size) {
  if (offset < static_cast<std::int64_t>(kHeaderCopyBytes)) {
    const std::size_t end = std::min<std::size_t>(kHeaderCopyBytes, static_cast<std::size_t>(offset + size));
    if (headerCopy_.size() < end) headerCopy_.resize(end);
    std::memcpy(headerCopy_.data() + offset, data, end - offset);
  }
  chunks_.Written(offset, data, size);
}

// Walks the header the muxer wrote (RIFF AVI: LIST hdrl with avih and one
// LIST strl per stream, LIST odml with dmlh, then LIST movi) for the fields
// the trailer would fill in.
bool AviLengthPatcher::HeaderDone() {
  const std::vector<std::uint8_t>& h = headerCopy_;
  fields_ = Fields{};
  std::int64_t at = 12;  // after "RIFF size AVI "
  while (at + 8 <= static_cast<std::int64_t>(h.size())) {
    const std::uint8_t* tag = h.data() + at;
    const std::uint32_t size = Le32(tag + 4);
    if (std::memcmp(tag, "LIST", 4) == 0 && at + 12 <= static_cast<std::int64_t>(h.size())) {
      if (std::memcmp(tag + 8, "movi", 4) == 0) {
        if (fields_.totalFrames < 0) return false;
        fields_.moviList = at;
        chunks_.Start(at + 12);
        return true;
      }
      at += 12;  // the lists of the header are entered
      continue;
    }
    const std::int64_t payload = at + 8;
    if (std::memcmp(tag, "avih", 4) == 0) fields_.totalFrames = payload + 16;
    if (std::memcmp(tag, "dmlh", 4) == 0) fields_.odmlFrames = payload;
    if (std::memcmp(tag, "strh", 4) == 0) fields_.streamLengths.push_back(payload + 32);
    at = payload + size + (size & 1);
  }
  return false;
}

void AviLengthPatcher::Patch(OutputSink& sink, Moment moment, int audioBlockAlign) const {
  if (!Ready()) return;
  const std::int64_t end = chunks_.WholeEnd();
  const std::int64_t frames = chunks_.VideoChunks();
  std::uint8_t value[4];
  const auto patch = [&](std::int64_t offset, std::int64_t number) {
    if (offset < 0) return;
    PutLe32(value, static_cast<std::uint32_t>(std::clamp<std::int64_t>(number, 0, 0xffffffffLL)));
    // In place: a full disk still takes it.
    sink.WriteAt(offset, value, 4);
  };
  if (chunks_.InFirstRiff() && end < kFirstRiffLimit) {
    patch(4, end - 8);
    patch(fields_.moviList + 4, end - fields_.moviList - 8);
    patch(fields_.totalFrames, frames);
  }
  patch(fields_.odmlFrames, frames);
  if (!fields_.streamLengths.empty()) patch(fields_.streamLengths[0], frames);
  if (audioBlockAlign > 0 && fields_.streamLengths.size() > 1)
    patch(fields_.streamLengths[1], chunks_.AudioBytes() / audioBlockAlign);
  // What a full disk tore off after the last whole chunk goes.
  if (moment == Moment::AfterFailure && chunks_.InFirstRiff()) sink.Truncate(end);
}

}  // namespace video::media
