#pragma once
// Re-encodes a stretch of a recording into a clip that plays anywhere:
// H.264 (libx264, 4:2:0) at the source's own frame times, with its first
// audio stream as AAC, in MP4 with its index at the front (or MKV). For
// sources whose own packets a browser does not play, where a stream copy
// would keep them unplayable.
//
// The stretch is the frames from range.firstPts (exact: decoding starts at
// the key frame before it and drops what precedes it) up to range.endPts;
// the audio is cut to the same times, to the sample.

#include <atomic>
#include <string>

#include "batch/clips/stream_copier.h"

namespace batch {

// containerName: the kept name, whose extension names the container (mp4,
// mkv); outputPath may be a temporary name. Gives up soon after *cancel
// turns true (may be null). False with a message; a partly written output
// is the caller's to remove.
bool EncodeStretch(const std::string& inputPath, const CopyRange& range, const std::string& outputPath,
                   const std::string& containerName, std::string* error, const std::atomic<bool>* cancel = nullptr);

}  // namespace batch
