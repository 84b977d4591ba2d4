#include "editor/snapshot/snapshot.h"

namespace editor {
Snapshot::Snapshot(EditorContext& ctx) : ctx_(ctx) {}
void Snapshot::GrabView(std::int16_t) {}
}  // namespace editor
