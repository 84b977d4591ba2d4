/*
 * Enables or disables fixed lists of widgets, each group method passing its own list to one shared
 * helper. Groups may overlap, and the last call then decides.
 */
#include "editor/shell/control_groups.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <initializer_list>

#include "editor/shell/image_box.h"

namespace editor {

namespace {
// Null entries are skipped, so a group still works when one of its widgets does not exist.
void Switch(std::initializer_list<QWidget*> controls, bool on) {
  for (QWidget* c : controls)
    if (c) c->setEnabled(on);
}
}  // namespace

void ControlGroups::SetUpOutput(bool bonoffy) {
  Switch({w_.Command4, w_.SCLabel5, w_.textParaFile, w_.CheckM, w_.CheckE, w_.CheckF, w_.CheckT}, bonoffy);
}

// CheckMotion is in this list, so switching the group off also disables the box that starts
// splicing; the caller must enable it again.
void ControlGroups::SetUpSplicer(bool bonoffy) {
  Switch({w_.CheckMotion, w_.SliderTrigger, w_.SCLabel1, w_.MotionDisplay, w_.Command1, w_.txtSpliceDir,
          w_.List1, w_.CheckDropThreshold, w_.CheckDrop2sec, w_.SliderDrop},
         bonoffy);
}

void ControlGroups::SetUpGrab(bool bonoffy) {
  Switch({w_.PictDisplay, w_.SnapShot, w_.CopyImageButton, w_.ToClipboard, w_.SaveJPG, w_.SaveBMP}, bonoffy);
}

void ControlGroups::SetUpFrameControl(bool bonoffy) { Switch({w_.Pause, w_.Back, w_.NextFrame}, bonoffy); }

void ControlGroups::SetUpSpoolControl(bool bonoffy) {
  Switch({w_.Initialize, w_.btnStart, w_.btnStop, w_.Rewind, w_.btnClose, w_.cframe, w_.FrameNo}, bonoffy);
}

// A subset of the frame control group that leaves Pause as it is.
void ControlGroups::setBACKNEXT(bool bonoffy) { Switch({w_.Back, w_.NextFrame}, bonoffy); }

}  // namespace editor
