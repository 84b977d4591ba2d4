#include "editor/analysis/view_recorder.h"

namespace editor {
ViewRecorder::ViewRecorder(EditorContext& ctx) : ctx_(ctx) {}
void ViewRecorder::OpenAtSpoolLoad() {}
void ViewRecorder::WriteRule(QCheckBox*, video::ImageHandle) {}
void ViewRecorder::CloseAtStop() {}
}  // namespace editor
