#pragma once
// The per-frame analysis: grey grab, Motion, Edge Filter, Topology and
// Threshold stages, then the splice trigger.

#include "editor/shell/editor_context.h"

namespace editor {

class MotionSplicer;
class ViewRecorder;

class FramePipeline {
 public:
  FramePipeline(EditorContext& ctx, ViewRecorder& recorder, MotionSplicer& splicer);

  void AnalyseFrame();
  // True while an AnalyseFrame is under way (it yields between stages).
  bool Running() const { return running_; }

 private:
  EditorContext& ctx_;
  ViewRecorder& recorder_;
  MotionSplicer& splicer_;
  bool running_ = false;
};

}  // namespace editor
