#pragma once
// Grabbing a view with its caption into the snapshot box, and exporting it.

#include <cstdint>

#include "editor/shell/editor_context.h"

namespace editor {

class Snapshot {
 public:
  explicit Snapshot(EditorContext& ctx);

  // 0 colour frame, 1 Motion, 2 Edge Filter, 3 Topology, 4 Threshold.
  void GrabView(std::int16_t index);

 private:
  EditorContext& ctx_;
};

}  // namespace editor
