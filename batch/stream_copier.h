#pragma once
// Copies a stretch of a file into a new file without re-encoding: the video
// stream and every audio stream, packets unchanged, at the source's own
// rate. Exact for intra-only video; for long-GOP video the clip begins at the
// key frame at or before the first wanted frame, so that it decodes.

#include <cstdint>
#include <optional>
#include <string>

namespace batch {

struct CopyRange {
  std::int64_t firstPts = 0;            // first wanted video frame, video stream time base
  std::optional<std::int64_t> endPts;   // first video frame not wanted; none: to the end
};

// Writes outputPath in the container that the extension of containerName
// names (the kept name, while outputPath is a temporary one). False with a
// message; a partly written output is the caller's to remove.
bool CopyStretch(const std::string& inputPath, const CopyRange& range, const std::string& outputPath,
                 const std::string& containerName, std::string* error);

}  // namespace batch
