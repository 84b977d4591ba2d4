#pragma once
// What the recorder's handlers need of its window: the buttons' state, the
// video area's visibility, the status bar and the two file name boxes. The
// window implements it; the handlers never touch a widget themselves.

#include <QString>

#include "recorder/recorder_state.h"

namespace recorder {

class RecorderPanel {
 public:
  virtual ~RecorderPanel() = default;

  // Sets every button as the state's row of the table says.
  virtual void SetState(RecorderState state) = 0;
  virtual void SetButtonEnabled(RecorderButton button, bool enabled) = 0;
  virtual void SetVideoVisible(bool visible) = 0;
  // Replaces the text of the status bar's only panel.
  virtual void ShowStatus(const QString& text) = 0;
  // The Record and Play boxes, as typed.
  virtual QString OutputFileName() const = 0;
  virtual QString InputFileName() const = 0;
};

}  // namespace recorder
