#include "video/engine/capture/file_sink.h"

extern "C" {
#include <libavutil/error.h>
}

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace video::engine::capture {

std::unique_ptr<FileSink> FileSink::Create(const QString& fileName, int* averror) {
  const QByteArray path = QFile::encodeName(fileName);
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *averror = AVERROR(errno);
    return nullptr;
  }
  *averror = 0;
  // Only a regular file is ever removed again: a name such as /dev/full is
  // a device node that must outlive a failed recording into it, and a link
  // the user made stays too.
  struct stat info {};
  const bool regular = ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
  return std::unique_ptr<FileSink>(new FileSink(fileName, fd, regular));
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

int FileSink::WriteAt(std::int64_t offset, const std::uint8_t* data, int size) {
  if (fd_ < 0) return AVERROR(EBADF);
  while (size > 0) {
    const ssize_t written = ::pwrite(fd_, data, static_cast<std::size_t>(size), offset);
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

int FileSink::Truncate(std::int64_t bytes) {
  if (fd_ < 0) return AVERROR(EBADF);
  return ::ftruncate(fd_, bytes) == 0 ? 0 : AVERROR(errno);
}

void FileSink::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (regular_) QFile::remove(fileName_);
}

}  // namespace video::engine::capture
