#include "media/file_output.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace video::media {

int FileOutput::OpenFile(const std::string& path, bool* regular, int* averror, Target target) {
  struct stat named {};
  if (target == Target::RegularOnly && ::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    *averror = AVERROR(EINVAL);
    return -1;
  }
  // Opening a FIFO for writing waits for a reader; non-blocking, a FIFO that
  // took the name's place since the check fails or is refused below.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (target == Target::RegularOnly ? O_NONBLOCK : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    *averror = AVERROR(errno);
    return -1;
  }
  if (target == Target::RegularOnly) {
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || ::ftruncate(fd, 0) != 0 ||
        ::fcntl(fd, F_SETFL, 0) != 0) {
      *averror = S_ISREG(opened.st_mode) ? AVERROR(errno) : AVERROR(EINVAL);
      ::close(fd);
      return -1;
    }
  }
  *averror = 0;
  // Only a regular file is ever removed again: a name such as /dev/full is
  // a device node that must outlive a failed writer into it, and a link the
  // user made stays too.
  struct stat info {};
  *regular = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  return fd;
}

std::unique_ptr<FileOutput> FileOutput::Create(const std::string& path, int* averror) {
  bool regular = false;
  const int fd = OpenFile(path, &regular, averror);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileOutput>(new FileOutput(path, fd, regular));
}

FileOutput::~FileOutput() {
  if (fd_ >= 0) ::close(fd_);
}

int WriteAllAt(int fd, std::int64_t offset, const std::uint8_t* data, int size) {
  if (fd < 0) return AVERROR(EBADF);
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, data, static_cast<std::size_t>(size), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    if (written == 0) return AVERROR(ENOSPC);
    data += written;
    offset += written;
    size -= static_cast<int>(written);
  }
  return 0;
}

int TruncateAt(int fd, std::int64_t bytes) {
  if (fd < 0) return AVERROR(EBADF);
  return ::ftruncate(fd, bytes) == 0 ? 0 : AVERROR(errno);
}

int FileOutput::WriteAt(std::int64_t offset, const std::uint8_t* data, int size) {
  return WriteAllAt(fd_, offset, data, size);
}

int FileOutput::Truncate(std::int64_t bytes) { return TruncateAt(fd_, bytes); }

void FileOutput::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (regular_) std::remove(path_.c_str());
}

}  // namespace video::media
