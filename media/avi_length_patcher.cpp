#include "media/avi_length_patcher.h"

#include <algorithm>
#include <cstring>

namespace video::media {
namespace {

// The AVI header (hdrl and its padding) lies well within this.
constexpr std::size_t kHeaderCopyBytes = 1 << 20;
// The first RIFF's sizes are 32-bit and the muxer starts an AVIX segment at
// 1 GiB; beyond that the first RIFF's sizes are final.
constexpr std::int64_t kFirstRiffLimit = 1LL << 30;
// A standard index: its chunk header, then wLongsPerEntry .. dwReserved.
constexpr int kIndexHeaderBytes = 8 + 24;
constexpr int kIndexEntryBytes = 8;
// Of a super index's payload: nEntriesInUse, dwChunkId, the first entry.
constexpr int kSuperCount = 4;
constexpr int kSuperChunkId = 8;
constexpr int kSuperFirstEntry = 24;
constexpr int kSuperEntryBytes = 16;

void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = v & 0xff;
  p[1] = (v >> 8) & 0xff;
  p[2] = (v >> 16) & 0xff;
  p[3] = (v >> 24) & 0xff;
}

void PutLe64(std::uint8_t* p, std::uint64_t v) {
  PutLe32(p, static_cast<std::uint32_t>(v));
  PutLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

std::uint32_t Clamp32(std::int64_t number) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(number, 0, 0xffffffffLL));
}

// In place: a full disk still takes it.
void Put32At(OutputSink& sink, std::int64_t offset, std::int64_t number) {
  if (offset < 0) return;
  std::uint8_t value[4];
  PutLe32(value, Clamp32(number));
  sink.WriteAt(offset, value, 4);
}

}  // namespace

int AviLengthPatcher::PaddingBytes(const std::vector<int>& entries) {
  int bytes = 0;
  for (int n : entries) bytes += kIndexHeaderBytes + kIndexEntryBytes * std::max(n, 0);
  // The first index's chunk header is the padding's own JUNK header.
  return bytes > 0 ? bytes - 8 : 0;
}

void AviLengthPatcher::Written(std::int64_t offset, const std::uint8_t* data, int size) {
  if (offset < static_cast<std::int64_t>(kHeaderCopyBytes) && !Ready()) {
    const std::size_t end = std::min<std::size_t>(kHeaderCopyBytes, static_cast<std::size_t>(offset + size));
    if (headerCopy_.size() < end) headerCopy_.resize(end);
    std::memcpy(headerCopy_.data() + offset, data, end - offset);
  }
  chunks_.Written(offset, data, size);
}

// Walks the header the muxer wrote (RIFF AVI: LIST hdrl with avih and one
// LIST strl per stream, each with its super index kept as JUNK until used,
// the odml list kept as JUNK, padding, then LIST movi) for the fields the
// trailer would fill in.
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
        headerCopy_.clear();
        headerCopy_.shrink_to_fit();
        return true;
      }
      at += 12;  // the lists of the header are entered
      continue;
    }
    const std::int64_t payload = at + 8;
    const bool whole = payload + std::min<std::uint32_t>(size, 16) <= static_cast<std::int64_t>(h.size());
    if (std::memcmp(tag, "avih", 4) == 0) fields_.totalFrames = payload + 16;
    if (std::memcmp(tag, "strh", 4) == 0) fields_.streamLengths.push_back(payload + 32);
    if (std::memcmp(tag, "JUNK", 4) == 0 && whole && size >= 16) {
      const std::uint8_t* p = h.data() + payload;
      const bool superIndex = p[0] == 4 && p[1] == 0 && p[2] == 0 && p[3] == 0 &&
                              fields_.superIndexes.size() < fields_.streamLengths.size();
      if (std::memcmp(p, "odml", 4) == 0 && std::memcmp(p + 4, "dmlh", 4) == 0) {
        fields_.odmlList = at;
        fields_.odmlFrames = payload + 12;
      } else if (superIndex) {
        while (fields_.superIndexes.size() + 1 < fields_.streamLengths.size()) {
          fields_.superIndexes.push_back(-1);
          fields_.superEntries.push_back(0);
          fields_.chunkIds.push_back({});
        }
        fields_.superIndexes.push_back(at);
        fields_.superEntries.push_back(static_cast<int>((size - kSuperFirstEntry) / kSuperEntryBytes));
        std::array<std::uint8_t, 4> id{};
        std::memcpy(id.data(), p + kSuperChunkId, 4);
        fields_.chunkIds.push_back(id);
      } else if (!fields_.streamLengths.empty()) {
        fields_.padding = at;
        fields_.paddingBytes = size;
      }
    }
    at = payload + size + (size & 1);
  }
  return false;
}

void AviLengthPatcher::Patch(OutputSink& sink, Moment moment, int audioBlockAlign) {
  if (!Ready()) return;
  const std::int64_t end = chunks_.WholeEnd();
  const std::int64_t frames = chunks_.VideoChunks();
  if (chunks_.InFirstRiff() && end < kFirstRiffLimit) {
    Put32At(sink, 4, end - 8);
    Put32At(sink, fields_.moviList + 4, end - fields_.moviList - 8);
    Put32At(sink, fields_.totalFrames, frames);
  }
  if (!fields_.streamLengths.empty()) Put32At(sink, fields_.streamLengths[0], frames);
  if (audioBlockAlign > 0 && fields_.streamLengths.size() > 1)
    Put32At(sink, fields_.streamLengths[1], chunks_.AudioBytes() / audioBlockAlign);
  if (!chunks_.InFirstRiff()) PatchOpenDml(sink, audioBlockAlign);
  // What a full disk tore off after the last whole chunk goes.
  if (moment == Moment::AfterFailure && (!chunks_.InFirstRiff() || end < kFirstRiffLimit)) sink.Truncate(end);
}

// The muxer makes its file an OpenDML one (the odml list, the open
// segment's sizes) only in its trailer; a killed writer leaves none of it.
void AviLengthPatcher::PatchOpenDml(OutputSink& sink, int audioBlockAlign) {
  const std::int64_t end = chunks_.WholeEnd();
  if (fields_.odmlList >= 0) {
    if (!odmlInUse_) sink.WriteAt(fields_.odmlList, reinterpret_cast<const std::uint8_t*>("LIST"), 4);
    odmlInUse_ = true;
    Put32At(sink, fields_.odmlFrames, chunks_.VideoChunks());
  }
  if (chunks_.SegmentRiff() >= 0) Put32At(sink, chunks_.SegmentRiff() + 4, end - chunks_.SegmentRiff() - 8);
  if (chunks_.SegmentMovi() >= 0) Put32At(sink, chunks_.SegmentMovi() + 4, end - chunks_.SegmentMovi() - 8);
  if (chunks_.SegmentMovi() < 0) return;
  UseSlots(sink);
  for (int stream = 0; stream < static_cast<int>(slots_.size()); ++stream) PatchIndex(sink, stream, audioBlockAlign);
}

// The padding (one JUNK) becomes one standard index chunk per stream, each
// of a fixed size; the last is written first, while the JUNK still covers
// it, so that the header's chunks follow one another at every moment.
void AviLengthPatcher::UseSlots(OutputSink& sink) {
  if (slotsInUse_ || reserved_.empty() || fields_.padding < 0 ||
      static_cast<std::int64_t>(fields_.paddingBytes) < PaddingBytes(reserved_))
    return;
  slotsInUse_ = true;
  const std::int64_t paddingEnd = fields_.padding + 8 + fields_.paddingBytes;
  std::int64_t at = fields_.padding;
  for (std::size_t i = 0; i < reserved_.size(); ++i) {
    Slot slot;
    slot.offset = at;
    slot.entries = reserved_[i];
    const std::int64_t next = at + kIndexHeaderBytes + std::int64_t{kIndexEntryBytes} * reserved_[i];
    slot.chunkBytes = static_cast<std::uint32_t>((i + 1 == reserved_.size() ? paddingEnd : next) - at - 8);
    slots_.push_back(slot);
    at = next;
  }
  for (std::size_t i = slots_.size(); i-- > 0;) {
    std::uint8_t header[8] = {'i', 'x', '0', static_cast<std::uint8_t>('0' + i % 10), 0, 0, 0, 0};
    PutLe32(header + 4, slots_[i].chunkBytes);
    sink.WriteAt(slots_[i].offset, header, 8);
  }
}

// Entries are only ever added to a segment's index: they are written
// before the count that makes them valid, and the super index points at
// the index once its count is written.
void AviLengthPatcher::PatchIndex(OutputSink& sink, int stream, int audioBlockAlign) {
  if (stream >= static_cast<int>(fields_.superIndexes.size()) || fields_.superIndexes[stream] < 0) return;
  const int segment = chunks_.Segment();
  if (segment >= fields_.superEntries[stream]) return;  // the super index is full
  Slot& slot = slots_[stream];
  const std::int64_t super = fields_.superIndexes[stream] + 8;
  const std::vector<AviChunkTracker::Chunk>& chunks = chunks_.SegmentChunks(stream);
  const std::int64_t base = chunks_.SegmentMovi() + 8;  // "movi", as the muxer's own indexes
  if (slot.segment != segment) {
    std::uint8_t header[24] = {};
    PutLe16(header, 2);  // wLongsPerEntry
    header[3] = 1;       // bIndexType: AVI_INDEX_OF_CHUNKS
    // nEntriesInUse stays 0 until the entries are there.
    std::memcpy(header + 8, fields_.chunkIds[stream].data(), 4);
    PutLe64(header + 12, static_cast<std::uint64_t>(base));
    sink.WriteAt(slot.offset + 8, header, sizeof header);
    slot.segment = segment;
    slot.listed = 0;
  }
  const std::size_t listed = std::min<std::size_t>(chunks.size(), static_cast<std::size_t>(slot.entries));
  if (listed > slot.listed) {
    std::vector<std::uint8_t> entries((listed - slot.listed) * kIndexEntryBytes);
    for (std::size_t i = slot.listed; i < listed; ++i) {
      std::uint8_t* e = entries.data() + (i - slot.listed) * kIndexEntryBytes;
      PutLe32(e, Clamp32(chunks[i].dataOffset - base));
      PutLe32(e + 4, (chunks[i].bytes & 0x7fffffffu) | (chunks[i].key ? 0 : 0x80000000u));
    }
    sink.WriteAt(slot.offset + kIndexHeaderBytes + std::int64_t{kIndexEntryBytes} * slot.listed, entries.data(),
                 static_cast<int>(entries.size()));
    slot.listed = listed;
  }
  Put32At(sink, slot.offset + 8 + 4, static_cast<std::int64_t>(listed));
  std::int64_t duration = static_cast<std::int64_t>(listed);
  if (stream > 0 && audioBlockAlign > 0) {
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < listed; ++i) bytes += chunks[i].bytes;
    duration = bytes / audioBlockAlign;
  }
  std::uint8_t entry[kSuperEntryBytes];
  PutLe64(entry, static_cast<std::uint64_t>(slot.offset));
  PutLe32(entry + 8, slot.chunkBytes + 8);
  PutLe32(entry + 12, Clamp32(duration));
  sink.WriteAt(super + kSuperFirstEntry + std::int64_t{kSuperEntryBytes} * segment, entry, sizeof entry);
  Put32At(sink, super + kSuperCount, segment + 1);
}

void AviLengthPatcher::Finished(OutputSink& sink) {
  if (!slotsInUse_) return;
  std::uint8_t header[8] = {'J', 'U', 'N', 'K', 0, 0, 0, 0};
  PutLe32(header + 4, fields_.paddingBytes);
  sink.WriteAt(fields_.padding, header, 8);
  slotsInUse_ = false;
}

}  // namespace video::media
