#pragma once
// The motion trigger, the two rules that end a splice, the drop timer, and
// the splice files in the splice folder.

#include "editor/shell/editor_context.h"

namespace editor {

class MotionSplicer {
 public:
  explicit MotionSplicer(EditorContext& ctx);

  // End of every analysed frame, and after a click on the trigger slider.
  void DisplayMotion();
  // The window is closing: a splice file still open is finalised.
  void FinishOnExit();

 private:
  EditorContext& ctx_;
};

}  // namespace editor
