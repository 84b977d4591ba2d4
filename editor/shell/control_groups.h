#pragma once
// The named groups of controls that the editor switches on and off together.
// Each call enables (bonoffy true) or disables every control of its group, in
// the group's order, and touches nothing else (no value, caption, visibility).

#include "editor/shell/editor_widgets.h"

namespace editor {

class ControlGroups {
 public:
  explicit ControlGroups(EditorWidgets& w) : w_(w) {}

  void SetUpOutput(bool bonoffy);
  void SetUpSplicer(bool bonoffy);
  void SetUpGrab(bool bonoffy);
  void SetUpFrameControl(bool bonoffy);
  void SetUpSpoolControl(bool bonoffy);
  void setBACKNEXT(bool bonoffy);

 private:
  EditorWidgets& w_;
};

}  // namespace editor
