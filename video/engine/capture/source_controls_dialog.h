#pragma once
// The device's controls as its driver reports them: a slider for a number,
// a check box for a switch, a menu for a choice, a button for an action;
// greyed when the driver marks them inactive. Every change reaches the
// device at once; "Defaults" sets the driver's defaults; Cancel puts back
// the values found when the dialog opened.
//
// Widgets are named "control_<id>" so that tests find them.

#include <QDialog>
#include <vector>

#include "capture/capture_settings.h"

namespace video::engine::capture {

class CaptureDevice;

class SourceControlsDialog : public QDialog {
  Q_OBJECT
 public:
  SourceControlsDialog(CaptureDevice& device, QWidget* parent = nullptr);
  void reject() override;

 private:
  void SetDefaults();

  CaptureDevice& device_;
  std::vector<ControlInfo> found_;
};

}  // namespace video::engine::capture
