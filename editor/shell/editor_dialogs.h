#pragma once
// Where the editor itself asks the user (the output file's save dialog, the
// splice folder picker). The real one shows Qt dialogs; tests script answers.

#include <QString>

class QWidget;

namespace editor {

class EditorDialogs {
 public:
  virtual ~EditorDialogs() = default;
  // The output file's save dialog: proposes "lumivanced.avi", filters
  // "All Files (*.*)" (selected) and "Video (*.avi)", no overwrite question.
  // Empty when cancelled.
  virtual QString SaveOutputFile(QWidget* parent) = 0;
  // A folder browser titled "Select a folder:"; empty when cancelled.
  virtual QString BrowseFolder(QWidget* parent) = 0;
};

}  // namespace editor
