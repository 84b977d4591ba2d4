#pragma once
// The editor's own questions to the user, asked with Qt's file dialogs.

#include "editor/shell/editor_dialogs.h"

namespace editor {

class QtEditorDialogs : public EditorDialogs {
 public:
  // A save dialog proposing "lumivanced.avi" with the filters
  // "All Files (*.*)" (selected) and "Video (*.avi)"; an existing file is
  // taken without asking. The chosen path, or empty when cancelled.
  QString SaveOutputFile(QWidget* parent) override;
  // A folder browser for file-system folders titled "Select a folder:"; the
  // chosen path, or empty when cancelled.
  QString BrowseFolder(QWidget* parent) override;
};

}  // namespace editor
