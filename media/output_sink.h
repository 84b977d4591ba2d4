#pragma once
// Where a writer's bytes go: a file on the disk, or in tests a sink that
// fails like a full disk at a chosen byte. The encode-and-mux writer's AVIO
// context writes through it, and AVI lengths are patched in place through it.
//
// Threads: used by one thread at a time (the writer's encoder thread while
// it runs, then the thread that finishes the writer).

#include <cstdint>

namespace video::media {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes all `size` bytes at `offset`. 0, or a negative AVERROR
  // (AVERROR(ENOSPC) when the disk is full or a write takes nothing).
  virtual int WriteAt(std::int64_t offset, const std::uint8_t* data, int size) = 0;
  // Cuts the file to `bytes`. 0, or a negative AVERROR.
  virtual int Truncate(std::int64_t bytes) = 0;
  // Removes the file: a writer that never started leaves nothing behind.
  virtual void Discard() = 0;
};

}  // namespace video::media
