#pragma once
// What the view recording needs of the window's output row: the file name
// as typed and which view box is checked. The window implements it and
// calls ViewRecorder::Arm on every change of the name.

#include <QString>

#include "editor/analysis/analysis_images.h"

namespace editor {

class OutputPanel {
 public:
  virtual ~OutputPanel() = default;
  virtual QString OutputFileName() const = 0;
  virtual bool ViewChecked(AnalysisView view) const = 0;
};

}  // namespace editor
