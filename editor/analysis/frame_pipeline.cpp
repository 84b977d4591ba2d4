#include "editor/analysis/frame_pipeline.h"

namespace editor {
FramePipeline::FramePipeline(EditorContext& ctx, ViewRecorder& recorder, MotionSplicer& splicer)
    : ctx_(ctx), recorder_(recorder), splicer_(splicer) {}
void FramePipeline::AnalyseFrame() {}
}  // namespace editor
