#include "batch/sharding/source_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace batch {

namespace {

// FNV-1a: fixed by definition, so every machine and version agrees.
void Fnv1a(const unsigned char* bytes, std::size_t count, std::uint64_t* hash) {
  for (std::size_t i = 0; i < count; ++i) {
    *hash ^= bytes[i];
    *hash *= 1099511628211ull;
  }
}

bool HashRange(int fd, std::int64_t offset, std::int64_t count, std::uint64_t* hash) {
  std::vector<unsigned char> buffer(static_cast<std::size_t>(count));
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd, buffer.data() + done, static_cast<std::size_t>(count - done), offset + done);
    if (got <= 0) return false;
    done += got;
  }
  Fnv1a(buffer.data(), buffer.size(), hash);
  return true;
}

}  // namespace

SourceIdentity IdentityOf(const std::string& path) {
  SourceIdentity identity;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return identity;
  // Non-blocking: should the file be replaced by a pipe since the stat, the
  // open does not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return identity;
  struct stat opened {};
  std::uint64_t hash = 14695981039346656037ull;
  const std::int64_t size = static_cast<std::int64_t>(info.st_size);
  const std::int64_t head = std::min(size, kIdentityEndBytes);
  const std::int64_t tailStart = std::max(head, size - kIdentityEndBytes);
  const bool read = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && HashRange(fd, 0, head, &hash) &&
                    HashRange(fd, tailStart, size - tailStart, &hash);
  close(fd);
  if (!read) return identity;
  identity.sizeBytes = size;
  identity.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  identity.headTailHash = text;
  return identity;
}

bool SizeOrTimeDiffer(const SourceIdentity& recorded, const std::string& path) {
  struct stat info {};
  if (!recorded.Known() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::int64_t modifiedNs =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return static_cast<std::int64_t>(info.st_size) != recorded.sizeBytes || modifiedNs != recorded.modifiedNs;
}

}  // namespace batch
