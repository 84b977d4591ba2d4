#include "editor/splicer/motion_splicer.h"

namespace editor {
MotionSplicer::MotionSplicer(EditorContext& ctx) : ctx_(ctx) {}
void MotionSplicer::DisplayMotion() {}
void MotionSplicer::FinishOnExit() {}
}  // namespace editor
