#pragma once
// A disk that fills at `limit` bytes, for the writers' failure tests: a write
// that would grow the file past it fails with `averror`; writes below it
// (header patches in place) succeed.

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "media/file_output.h"
#include "media/output_sink.h"

namespace test {

class FailingDisk : public video::media::OutputSink {
 public:
  FailingDisk(std::unique_ptr<video::media::FileOutput> file, std::int64_t limit, int averror = AVERROR(ENOSPC))
      : file_(std::move(file)), limit_(limit), averror_(averror) {}
  int WriteAt(std::int64_t offset, const std::uint8_t* data, int size) override {
    if (offset + size > limit_) return averror_;
    return file_->WriteAt(offset, data, size);
  }
  int Truncate(std::int64_t bytes) override { return file_->Truncate(bytes); }
  void Discard() override { file_->Discard(); }

 private:
  std::unique_ptr<video::media::FileOutput> file_;
  std::int64_t limit_;
  int averror_;
};

}  // namespace test
