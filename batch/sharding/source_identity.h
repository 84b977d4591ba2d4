#pragma once
// What tells one state of an input file from another without reading it
// whole: its size, its modification time and a hash of its first and last
// bytes. A report made from one state is not the result of another (a
// recording cut off in a copy, then copied whole).

#include <cstdint>
#include <string>

namespace batch {

struct SourceIdentity {
  std::int64_t sizeBytes = -1;      // -1: unknown (not a regular file, or unreadable)
  std::int64_t modifiedNs = 0;      // since the epoch
  std::string headTailHash;         // 16 hex digits
  bool Known() const { return sizeBytes >= 0; }
  bool operator==(const SourceIdentity&) const = default;
};

// Bytes hashed at each end of the file.
constexpr std::int64_t kIdentityEndBytes = 16 * 1024;

// The identity of path now; unknown when it is not a regular file (which is
// never opened) or cannot be read.
SourceIdentity IdentityOf(const std::string& path);

// The regular file at path has another size or modification time than the
// recorded identity: the cheap half of a comparison, for many files at once.
// False when either is unknown (the file out of reach).
bool SizeOrTimeDiffer(const SourceIdentity& recorded, const std::string& path);

}  // namespace batch
