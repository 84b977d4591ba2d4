#pragma once
// Where a recording's bytes go: a file on the disk, or in tests a sink that
// fails like a full disk. The writer's AVIO context writes through it, and
// the writer patches the AVI header in place through it while recording.
//
// Threads: used by the writer's thread only, once the writer is created.

#include <cstdint>

namespace video::engine::capture {

class RecordingSink {
 public:
  virtual ~RecordingSink() = default;
  // Writes all `size` bytes at `offset`. 0, or a negative AVERROR
  // (AVERROR(ENOSPC) when the disk is full).
  virtual int WriteAt(std::int64_t offset, const std::uint8_t* data, int size) = 0;
  // Cuts the file to `bytes`. 0, or a negative AVERROR.
  virtual int Truncate(std::int64_t bytes) = 0;
  // Removes the file: a recording that never started leaves nothing behind.
  virtual void Discard() = 0;
};

}  // namespace video::engine::capture
