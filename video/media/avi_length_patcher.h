#pragma once
// Keeps an AVI file's stated lengths true while it grows and after a write
// failed: it watches the bytes the muxer writes (a copy of the header, and
// the chunks of the movi list through AviChunkTracker) and patches the
// header's sizes and frame and sample counts in place, up to the last whole
// chunk. A file whose writer was killed, or that a full disk cut short,
// then tells other tools its true length.

#include <cstdint>
#include <vector>

#include "video/media/avi_chunk_tracker.h"
#include "video/media/output_sink.h"

namespace video::media {

class AviLengthPatcher {
 public:
  enum class Moment {
    WhileWriting,  // the file goes on: only the fields are patched
    AfterFailure,  // the file ends here: the torn tail is cut off too
  };

  // Every byte the muxer writes, in order, at its offset.
  void Written(std::int64_t offset, const std::uint8_t* data, int size);
  // After the header was written: finds the fields to patch. False when the
  // header has no movi list (not an AVI as expected).
  bool HeaderDone();
  bool Ready() const { return fields_.moviList >= 0; }
  // audioBlockAlign: bytes per sample of the second stream (0: none).
  void Patch(OutputSink& sink, Moment moment, int audioBlockAlign) const;

  std::int64_t VideoChunks() const { return chunks_.VideoChunks(); }

 private:
  std::vector<std::uint8_t> headerCopy_;  // the first bytes written, to find fields in
  AviChunkTracker chunks_;
  struct Fields {
    std::int64_t moviList = -1;     // offset of "LIST" of the movi list
    std::int64_t totalFrames = -1;  // avih dwTotalFrames
    std::int64_t odmlFrames = -1;   // dmlh dwTotalFrames
    std::vector<std::int64_t> streamLengths;  // strh dwLength, per stream
  } fields_;
};

}  // namespace video::media
