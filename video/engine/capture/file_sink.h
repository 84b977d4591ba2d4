#pragma once
// A recording sink that writes a file with pwrite, so that the header can be
// patched in place without moving the muxer's write position.

#include <QString>
#include <memory>

#include "video/engine/capture/recording_sink.h"

namespace video::engine::capture {

class FileSink : public RecordingSink {
 public:
  // Creates the file, or empties an existing one (the caller has made sure
  // it holds no recording). Null on failure with the AVERROR in *averror.
  static std::unique_ptr<FileSink> Create(const QString& fileName, int* averror);
  ~FileSink() override;

  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  int WriteAt(std::int64_t offset, const std::uint8_t* data, int size) override;
  int Truncate(std::int64_t bytes) override;
  // Removes the file if it is a regular one (never a device node).
  void Discard() override;

 private:
  FileSink(QString fileName, int fd, bool regular)
      : fileName_(std::move(fileName)), fd_(fd), regular_(regular) {}
  QString fileName_;
  int fd_ = -1;
  bool regular_ = false;  // Discard removes only a regular file
};

}  // namespace video::engine::capture
