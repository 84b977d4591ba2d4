#pragma once
// Copies a stretch of a file into a new file without re-encoding: the video
// stream and every audio stream, packets unchanged, at the source's own
// rate. Exact for intra-only video; for long-GOP video the clip begins at a
// key frame, so that it decodes.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace batch {

struct CopyRange {
  // The clip's first video frame, video stream time base: a key frame the
  // caller found, or else any frame, and the clip begins at the last key
  // frame at or before it.
  std::int64_t firstPts = 0;
  std::optional<std::int64_t> endPts;   // first video frame not wanted; none: to the end
  // Where the packet of the first frame begins in the file (AVFrame::pkt_pos);
  // -1 when unknown. In MPEG-TS, whose timestamps may restart, it tells
  // which of several frames with that pts is meant.
  std::int64_t firstBytePos = -1;
  // For a source without timestamps (a raw elementary stream), where only
  // counting finds the clip: the first frame's index, and the pictures
  // wanted from it on (0: to the end).
  std::int64_t firstFrameIndex = 0;
  std::int64_t frameCount = 0;
  // In MPEG-PS, where a frame's position is rarely known and timestamps
  // may restart: how often the video's timestamps stepped back before the
  // first frame, and a place in the file at or before the first frame's
  // packet (-1: none known but the file's start) with how often they had
  // stepped back by then. The clip is found by counting the steps from
  // there, so a frame of another recording with the same pts is never taken.
  int restartsBefore = 0;
  std::int64_t passBytePos = -1;
  int passRestarts = 0;
};

// Writes outputPath in the container that the extension of containerName
// names (the kept name, while outputPath is a temporary one). Gives up soon
// after *cancel turns true (may be null). False with a message; a partly
// written output is the caller's to remove.
//
// Every stream keeps the source's timestamps, moved by one offset. A packet
// the demuxer gives without a timestamp, or with one that does not move on
// (several audio frames of one AVI chunk), is placed right after the one
// before it, so each stream of the clip runs strictly forward. The clip ends
// early where the video's timestamps step back (a recording joined from
// segments, a camera that restarted): the frames after the step are other
// moments. Streams that appear after the file's start are left out; a copied
// stream that changes its codec part way fails the clip.
bool CopyStretch(const std::string& inputPath, const CopyRange& range, const std::string& outputPath,
                 const std::string& containerName, std::string* error,
                 const std::atomic<bool>* cancel = nullptr);

}  // namespace batch
