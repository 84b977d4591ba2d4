#pragma once
// An output sink that writes a file with pwrite, so that a header can be
// patched in place without moving the muxer's write position.

#include <memory>
#include <string>

#include "media/output_sink.h"

namespace video::media {

// What every sink on a file descriptor does: writes all `size` bytes at
// `offset` (again after an interruption; a write that takes nothing is a
// full disk), and cuts the file; 0 or the AVERROR.
int WriteAllAt(int fd, std::int64_t offset, const std::uint8_t* data, int size);
int TruncateAt(int fd, std::int64_t bytes);

class FileOutput : public OutputSink {
 public:
  // Creates the file, or empties an existing one. Null on failure with the
  // AVERROR in *averror.
  static std::unique_ptr<FileOutput> Create(const std::string& path, int* averror);
  ~FileOutput() override;

  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  int WriteAt(std::int64_t offset, const std::uint8_t* data, int size) override;
  int Truncate(std::int64_t bytes) override;
  // Removes the file if it is a regular one (never a device node).
  void Discard() override;

 protected:
  FileOutput(std::string path, int fd, bool regular) : path_(std::move(path)), fd_(fd), regular_(regular) {}
  enum class Target {
    AnyFile,      // a device (such as /dev/full) is written as named
    RegularOnly,  // anything but a regular file is refused without opening it
  };
  // Opens the file for the constructor of a subclass; -1 with *averror set
  // (AVERROR(EINVAL) for a name Target::RegularOnly refuses).
  static int OpenFile(const std::string& path, bool* regular, int* averror, Target target = Target::AnyFile);

 private:
  std::string path_;
  int fd_ = -1;
  bool regular_ = false;  // Discard removes only a regular file
};

}  // namespace video::media
