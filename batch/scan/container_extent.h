#pragma once
// How long a file's own structure says it is. AVI (RIFF and its OpenDML
// extensions), Matroska and MP4/MOV write the size of their top-level
// chunks; a file shorter than those sizes was cut off, whatever its frames
// and timestamps say. Read from a few header bytes per chunk, never the data.

#include <cstdint>
#include <string>

namespace batch {

struct ContainerExtent {
  enum class Kind { Unknown, Riff, Matroska, IsoMedia };
  Kind kind = Kind::Unknown;
  std::int64_t fileBytes = 0;
  // Where the last top-level chunk says the file ends; 0 when the structure
  // does not say (another container, or a writer that never finished and
  // left its placeholder sizes).
  std::int64_t promisedBytes = 0;
  // MP4 written as fragments: its header states no duration, and what
  // FFmpeg reports as one is summed from the fragments it has seen.
  bool fragmented = false;

  bool CutShort() const { return promisedBytes > fileBytes; }
};

// Unknown with fileBytes 0 when the file cannot be read.
ContainerExtent MeasureContainer(const std::string& path);

}  // namespace batch
