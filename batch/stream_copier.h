#pragma once
// Copies a stretch of a file into a new file without re-encoding: the video
// stream and every audio stream, packets unchanged, at the source's own
// rate. Exact for intra-only video; for long-GOP video the clip begins at the
// key frame at or before the first wanted frame, so that it decodes.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace batch {

struct CopyRange {
  std::int64_t firstPts = 0;            // first wanted video frame, video stream time base
  std::optional<std::int64_t> endPts;   // first video frame not wanted; none: to the end
};

// Writes outputPath in the container that the extension of containerName
// names (the kept name, while outputPath is a temporary one). Gives up soon
// after *cancel turns true (may be null). False with a message; a partly
// written output is the caller's to remove.
//
// Every stream keeps the source's timestamps, moved by one offset. A packet
// the demuxer gives without a timestamp, or with one that does not move on
// (several audio frames of one AVI chunk), is placed right after the one
// before it, so each stream of the clip runs strictly forward.
bool CopyStretch(const std::string& inputPath, const CopyRange& range, const std::string& outputPath,
                 const std::string& containerName, std::string* error,
                 const std::atomic<bool>* cancel = nullptr);

}  // namespace batch
