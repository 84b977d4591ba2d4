#pragma once
// Recording one analysis view into the output file named in the output row.
//
// The output row's controls are wired here: "..." asks for the file name,
// any change of the name arms the output, and the four view boxes act as one
// group with exactly one box checked. The file is opened only at Spool Load,
// written after each shown view and closed at Stop; the video control owns
// the writer.

#include "editor/shell/editor_context.h"

class QButtonGroup;
class QCheckBox;

namespace editor {

class ViewRecorder {
 public:
  explicit ViewRecorder(EditorContext& ctx);

  // Spool Load, after the image handles exist: opens the output file for
  // the checked view when a name is given and the output is armed.
  void OpenAtSpoolLoad();
  // Run by the pipeline right after it showed a view: the view's frame is
  // written twice when its box is checked and the output is armed.
  void WriteRule(QCheckBox* viewBox, video::ImageHandle viewImage);
  // Stop: closes the output file when armed.
  void CloseAtStop();

 private:
  void ChooseOutputFile();

  EditorContext& ctx_;
  QButtonGroup* views_ = nullptr;  // owned by the window
};

}  // namespace editor
