#pragma once
// Files the programs read whole (masks, reports) must be regular files: a
// named pipe or a device would block the open, or the reading, for ever.

#include <string>

namespace platform {

// Why path cannot be read as a regular file, without opening it ("is a named
// pipe ...", "is a folder", or the system's reason, "No such file or
// directory"); empty when it can.
std::string NotARegularFile(const std::string& path);

}  // namespace platform
