#pragma once
// Keeps an AVI file's stated lengths true while it grows and after a write
// failed: it watches the bytes the muxer writes (a copy of the header, and
// the chunks of the movi list through AviChunkTracker) and patches the
// header's sizes and frame and sample counts in place, up to the last whole
// chunk. A file whose writer was killed, or that a full disk cut short,
// then tells other tools its true length.
//
// Beyond the first GiB (the OpenDML part, AVIX segments) it also keeps the
// OpenDML header (dmlh's total frames, the open segment's RIFF and movi
// sizes) and the streams' super indexes true: the open segment's chunks are
// listed in a standard index ("ix00", "ix01") kept in space reserved in the
// header's padding, since the muxer writes a segment's own index only when
// the segment ends. Every patch is a small write in place, ordered so that
// a process killed between two of them leaves a file whose indexes list
// only chunks that are there.

#include <array>
#include <cstdint>
#include <vector>

#include "media/avi_chunk_tracker.h"
#include "media/output_sink.h"

namespace video::media {

class AviLengthPatcher {
 public:
  enum class Moment {
    WhileWriting,  // the file goes on: only the fields are patched
    AfterFailure,  // the file ends here: the torn tail is cut off too
  };

  // Before the header is written: reserve a standard index of `entries`
  // chunks for each stream (in stream order). The header's padding must
  // then be PaddingBytes(entries) long (AVFormatContext's
  // metadata_header_padding). Without it the open segment has no index.
  void ReserveIndexes(std::vector<int> entries) { reserved_ = std::move(entries); }
  static int PaddingBytes(const std::vector<int>& entries);

  // Every byte the muxer writes, in order, at its offset.
  void Written(std::int64_t offset, const std::uint8_t* data, int size);
  // The muxer is about to write a packet of `stream` (key frame or not).
  void Announce(int stream, bool key) { chunks_.Announce(stream, key); }
  // After the header was written: finds the fields to patch. False when the
  // header has no movi list (not an AVI as expected).
  bool HeaderDone();
  bool Ready() const { return fields_.moviList >= 0; }
  // audioBlockAlign: bytes per sample of the second stream (0: none).
  void Patch(OutputSink& sink, Moment moment, int audioBlockAlign);
  // After the muxer's trailer: the reserved indexes are padding again (the
  // muxer's own indexes list every segment now).
  void Finished(OutputSink& sink);

  std::int64_t VideoChunks() const { return chunks_.VideoChunks(); }
  std::int64_t VideoPictures() const { return chunks_.VideoPictures(); }

 private:
  struct Slot {
    std::int64_t offset = -1;      // of its chunk's tag in the padding
    std::uint32_t chunkBytes = 0;  // its chunk's size field
    int entries = 0;               // room for so many chunks
    int segment = -1;              // the segment it lists now
    std::size_t listed = 0;        // entries written for that segment
  };
  void PatchOpenDml(OutputSink& sink, int audioBlockAlign);
  void PatchIndex(OutputSink& sink, int stream, int audioBlockAlign);
  void UseSlots(OutputSink& sink);

  std::vector<int> reserved_;
  std::vector<std::uint8_t> headerCopy_;  // the first bytes written, to find fields in
  AviChunkTracker chunks_;
  struct Fields {
    std::int64_t moviList = -1;     // offset of "LIST" of the movi list
    std::int64_t totalFrames = -1;  // avih dwTotalFrames
    std::int64_t odmlList = -1;     // offset of the odml list's tag (JUNK until used)
    std::int64_t odmlFrames = -1;   // dmlh dwTotalFrames
    std::vector<std::int64_t> streamLengths;  // strh dwLength, per stream
    std::vector<std::int64_t> superIndexes;   // offset of each stream's super index tag
    std::vector<int> superEntries;            // room in each super index
    std::vector<std::array<std::uint8_t, 4>> chunkIds;  // "00dc", "01wb", ...
    std::int64_t padding = -1;                // offset of the padding's JUNK tag
    std::uint32_t paddingBytes = 0;
  } fields_;
  std::vector<Slot> slots_;  // per stream, once the padding was found
  bool slotsInUse_ = false;
  bool odmlInUse_ = false;
};

}  // namespace video::media
