#pragma once
// Files the programs read whole (masks, reports) must be regular files: a
// named pipe or a device would block the open, or the reading, for ever.

#include <string>

#include "platform/regular_file.h"

namespace batch {

using platform::NotARegularFile;

// Why a file cannot be written at path, found before any work is done that
// it would hold (a report at the end of a long scan): the path is a folder,
// a named pipe or a device, or its folder can neither be written nor made
// (CannotWriteInto). Empty when it can be written, as a new file or over a
// regular one (its folder may still have to be made).
std::string CannotWriteFile(const std::string& path);

// Why files cannot be put in folder: it is not a folder, or neither it nor
// the nearest folder above it that exists may be written. Empty when they can.
std::string CannotWriteInto(const std::string& folder);

}  // namespace batch
