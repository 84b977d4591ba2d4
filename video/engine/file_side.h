#pragma once
// Placeholder: the file-mode state of the engine (spool reader, writers).
namespace video::engine {
struct FileSide {};
}  // namespace video::engine
