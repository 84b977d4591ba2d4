#pragma once
// Recording one analysis view into the output file named in the output row.

#include "editor/shell/editor_context.h"

class QCheckBox;

namespace editor {

class ViewRecorder {
 public:
  explicit ViewRecorder(EditorContext& ctx);

  // Spool Load, after the image handles exist: opens the output file for
  // the checked view when a name is given and the output is armed.
  void OpenAtSpoolLoad();
  // Run by the pipeline right after it showed a view.
  void WriteRule(QCheckBox* viewBox, video::ImageHandle viewImage);
  // Stop: closes the output file when armed.
  void CloseAtStop();

 private:
  EditorContext& ctx_;
};

}  // namespace editor
