#include "batch/common/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace batch {

std::string CannotWriteFile(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return "is a folder";
    if (!S_ISREG(status.st_mode)) return "is a named pipe, a device or another file that is not a regular one";
    return ::access(path.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
  }
  const std::string::size_type slash = path.find_last_of('/');
  return CannotWriteInto(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

std::string CannotWriteInto(const std::string& folder) {
  std::string nearest = folder;
  struct stat status {};
  while (::stat(nearest.c_str(), &status) != 0) {
    const std::string::size_type slash = nearest.find_last_of('/', nearest.size() > 1 ? nearest.size() - 2 : 0);
    if (slash == std::string::npos) {
      nearest = ".";
      if (::stat(nearest.c_str(), &status) != 0) return std::strerror(errno);
      break;
    }
    nearest = slash == 0 ? "/" : nearest.substr(0, slash);
  }
  if (!S_ISDIR(status.st_mode)) return nearest + " is not a folder";
  if (::access(nearest.c_str(), W_OK | X_OK) != 0) return nearest + " cannot be written: " + std::strerror(errno);
  return {};
}

}  // namespace batch
