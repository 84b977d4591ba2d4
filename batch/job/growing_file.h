#pragma once
// Whether a file is still being written: a recording the recorder has not
// finished looks like a cut or a whole file to whoever reads it meanwhile,
// and its report would be wrong as soon as the recorder writes on.

#include <cstdint>
#include <string>

namespace batch {

struct FileState {
  std::int64_t bytes = -1;           // -1: not a file that can be looked at
  std::int64_t modifiedNs = 0;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path);

// True when another process has the file open for writing, as far as this
// process can tell: the kernel refuses a read lease on such a file. A file
// this process may not lease (another user's) tells nothing: false.
bool OpenForWriting(const std::string& path);

}  // namespace batch
