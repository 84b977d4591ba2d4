#include "platform/regular_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::string NotARegularFile(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
  if (S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return "is a folder";
  if (S_ISFIFO(info.st_mode)) return "is a named pipe, which may never end: it is not read";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "is a device, which may never end: it is not read";
  return "is not a regular file: it is not read";
}

}  // namespace platform
