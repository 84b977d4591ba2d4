/*
 * Sits between the window's widgets and the classes that do the work. Connect routes clicks, timer
 * ticks and text changes to the coordinator, splicer, recorder and snapshot; the remaining methods
 * let those classes read control values and show results without handling widgets themselves.
 * Finished views take a path of their own: ShowView sets the picture and notes its box, and
 * RepaintChangedViews later paints the noted boxes and empties the list.
 */
#include "editor/shell/editor_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <algorithm>

#include "editor/analysis/view_recorder.h"
#include "editor/shell/frame_coordinator.h"
#include "editor/shell/image_box.h"
#include "editor/snapshot/snapshot.h"
#include "editor/splicer/motion_splicer.h"
#include "editor/shell/slider_clicks.h"
#include "video/video_control.h"

namespace editor {

EditorPanel::EditorPanel(EditorWidgets& w, ControlGroups& groups, Messages& messages, WindowServices& services,
                         const ImageHandles& images)
    : w_(w), groups_(groups), messages_(messages), services_(services), images_(images) {}

// Meant to run once: a second call would add every connection again, and one click would then act
// twice. The handlers hold the passed objects by reference, so these must stay alive as long as
// the widgets can still send signals.
void EditorPanel::Connect(FrameCoordinator& coordinator, MotionSplicer& splicer, ViewRecorder& recorder,
                          Snapshot& snapshot, EditorDialogs& dialogs, video::VideoControl& video) {
  EditorWidgets& w = w_;
  // With the window as context object, Qt drops these connections when the window is destroyed.
  QObject* context = w.window;

  // "Video Spooling" and the playback tick.
  QObject::connect(w.Initialize, &QPushButton::clicked, context, [&coordinator] { coordinator.SpoolLoad(); });
  QObject::connect(w.btnStart, &QPushButton::clicked, context, [&coordinator] { coordinator.Play(); });
  QObject::connect(w.Pause, &QPushButton::clicked, context, [&coordinator] { coordinator.PauseResume(); });
  QObject::connect(w.NextFrame, &QPushButton::clicked, context, [&coordinator] { coordinator.Next(); });
  QObject::connect(w.Back, &QPushButton::clicked, context, [&coordinator] { coordinator.Back(); });
  QObject::connect(w.btnStop, &QPushButton::clicked, context, [&coordinator] { coordinator.Stop(); });
  QObject::connect(w.Rewind, &QPushButton::clicked, context, [&coordinator] { coordinator.RewindSpool(); });
  QObject::connect(w.btnClose, &QPushButton::clicked, context, [&coordinator] { coordinator.SpoolUnload(); });
  QObject::connect(w.CaptureTimer, &QTimer::timeout, context, [&coordinator] { coordinator.Tick(); });

  // "Video Splicer".
  QObject::connect(w.TriggerTimer, &QTimer::timeout, context, [&splicer] { splicer.OnTriggerTimer(); });
  QObject::connect(w.CheckMotion, &QCheckBox::clicked, context, [&splicer] { splicer.OnCheckMotionClicked(); });
  // This box and CheckDropThreshold clear each other, but unlike the view boxes both may be off.
  // The handlers listen to clicked, which setChecked does not emit, so clearing the other box does
  // not set off its handler in turn.
  QObject::connect(w.CheckDrop2sec, &QCheckBox::clicked, context, [this] { w_.CheckDropThreshold->setChecked(false); });
  QObject::connect(w.CheckDropThreshold, &QCheckBox::clicked, context, [this] { w_.CheckDrop2sec->setChecked(false); });
  QObject::connect(new SliderClicks(w.SliderTrigger), &SliderClicks::clicked, context,
                   [&coordinator] { coordinator.TriggerSliderClicked(); });
  QObject::connect(new SliderClicks(w.SliderDrop), &SliderClicks::clicked, context,
                   [&splicer] { splicer.OnDropSliderClicked(); });
  // A cancelled browser answers empty, which clears the folder.
  QObject::connect(w.Command1, &QPushButton::clicked, context,
                   [this, &dialogs] { w_.txtSpliceDir->setText(dialogs.BrowseFolder(w_.window).trimmed()); });

  // The output row. A cancelled dialog answers empty, which empties the name;
  // textChanged fires only on a real change, typed or set, and any change
  // arms the output.
  QObject::connect(w.Command4, &QPushButton::clicked, context,
                   [this, &dialogs] { w_.textParaFile->setText(dialogs.SaveOutputFile(w_.window)); });
  QObject::connect(w.textParaFile, &QLineEdit::textChanged, context, [&recorder] { recorder.Arm(); });
  // An exclusive group keeps exactly one box checked: a click on another box
  // moves the check, a click on the checked box leaves it checked.
  auto* views = new QButtonGroup(w.window);
  views->setExclusive(true);
  for (QCheckBox* box : {w.CheckM, w.CheckE, w.CheckF, w.CheckT}) views->addButton(box);

  // "Snapshot:" and the grabs by a click on a view.
  QObject::connect(w.CopyImageButton, &QPushButton::clicked, context, [&snapshot] { snapshot.GrabView(0); });
  // The numbers 1 to 4 are the indexes that ViewImage maps to result images, and 0 above is the
  // colour image. Changing one side means changing the other.
  QObject::connect(w.Motion, &ImageBox::clicked, context, [&snapshot] { snapshot.GrabView(1); });
  QObject::connect(w.SobelFil, &ImageBox::clicked, context, [&snapshot] { snapshot.GrabView(2); });
  QObject::connect(w.SobelMag, &ImageBox::clicked, context, [&snapshot] { snapshot.GrabView(3); });
  QObject::connect(w.Threshold, &ImageBox::clicked, context, [&snapshot] { snapshot.GrabView(4); });
  // Only the button is passed on; the event's other three values are not used.
  QObject::connect(
      &video, &video::VideoControl::Event9, context,
      [&snapshot](std::int16_t button, std::int16_t, std::int32_t, std::int32_t) { snapshot.OnVideoClicked(button); });
  QObject::connect(w.SaveJPG, &QPushButton::clicked, context, [&snapshot] { snapshot.SaveJpg(); });
  QObject::connect(w.SaveBMP, &QPushButton::clicked, context, [&snapshot] { snapshot.SaveBmp(); });
  QObject::connect(w.ToClipboard, &QPushButton::clicked, context, [&snapshot] { snapshot.SendToClipboard(); });
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a view is added. Null is reached only by a value outside the enumeration.
ImageBox* EditorPanel::ViewBox(AnalysisView view) const {
  switch (view) {
    case AnalysisView::Motion:
      return w_.Motion;
    case AnalysisView::EdgeFilter:
      return w_.SobelFil;
    case AnalysisView::Topology:
      return w_.SobelMag;
    case AnalysisView::Threshold:
      return w_.Threshold;
  }
  return nullptr;
}

// A view shown twice before the next repaint is listed once, and its box then paints the newer
// picture.
void EditorPanel::ShowView(AnalysisView view, const QImage& picture) {
  ImageBox* box = ViewBox(view);
  box->SetPicture(picture);
  if (std::find(changedViews_.begin(), changedViews_.end(), box) == changedViews_.end()) changedViews_.push_back(box);
}

void EditorPanel::RepaintChangedViews() {
  // The window's other controls are unchanged, or were changed through
  // update() and are painted by the yields around this repaint, so
  // repainting the changed boxes now shows what a whole-window repaint would.
  // A box the yield before has painted already shows its picture.
  for (ImageBox* box : changedViews_)
    if (box->PaintPending()) box->repaint();
  // Emptied even for boxes that were skipped, so the next repaint covers only views shown after
  // this one. When a stage fails, no box is noted and the repaint after it has nothing to do.
  changedViews_.clear();
}

// Reads the widget at the moment of the call, so a slider moved during a yield already counts for
// the next stage that asks. The cast to 16 bits relies on the slider's range fitting.
std::int16_t EditorPanel::SliderValue(AnalysisSlider slider) const {
  switch (slider) {
    case AnalysisSlider::TopologyLow:
      return static_cast<std::int16_t>(w_.SliderTopLow->value());
    case AnalysisSlider::TopologyHigh:
      return static_cast<std::int16_t>(w_.SliderTopHigh->value());
    case AnalysisSlider::ThresholdLevel:
      return static_cast<std::int16_t>(w_.SliderThreshold->value());
  }
  return 0;
}

// Passed on exactly as typed, without the trimming that the splice folder gets when it is browsed
// for.
QString EditorPanel::OutputFileName() const { return w_.textParaFile->text(); }

// Once Connect has grouped the four boxes, at most one view answers true, so the recorder opens
// and feeds a single view.
bool EditorPanel::ViewChecked(AnalysisView view) const {
  switch (view) {
    case AnalysisView::Motion:
      return w_.CheckM->isChecked();
    case AnalysisView::EdgeFilter:
      return w_.CheckE->isChecked();
    case AnalysisView::Topology:
      return w_.CheckF->isChecked();
    case AnalysisView::Threshold:
      return w_.CheckT->isChecked();
  }
  return false;
}

bool EditorPanel::MotionThresholdChecked() const { return w_.CheckMotion->isChecked(); }
bool EditorPanel::DropSecondsChecked() const { return w_.CheckDrop2sec->isChecked(); }
bool EditorPanel::DropThresholdChecked() const { return w_.CheckDropThreshold->isChecked(); }
std::int16_t EditorPanel::TriggerSliderValue() const { return static_cast<std::int16_t>(w_.SliderTrigger->value()); }
std::int16_t EditorPanel::DropSliderValue() const { return static_cast<std::int16_t>(w_.SliderDrop->value()); }
void EditorPanel::SetDropSecondsCaption(const QString& caption) { w_.CheckDrop2sec->setText(caption); }
void EditorPanel::SetDropThresholdCaption(const QString& caption) { w_.CheckDropThreshold->setText(caption); }
void EditorPanel::SetMotionText(const QString& text) { w_.MotionDisplay->setText(text); }

// Output row and splicer are opposites: on set to true disables the output controls and enables
// the splicer's, and false does the reverse. Disabling changes no values, so the file name, checks
// and slider positions are still there after switching back. CheckMotion must be enabled last,
// because SetUpSplicer(false) has just disabled it.
void EditorPanel::ShowSplicingSwitched(bool on) {
  w_.SliderTrigger->setVisible(on);
  groups_.SetUpOutput(!on);
  groups_.SetUpSplicer(on);
  // The splicer group holds "Motion Threshold" too; left disabled after an
  // uncheck, splicing could never be switched on again.
  w_.CheckMotion->setEnabled(true);
}

QString EditorPanel::SpliceFolder() const { return w_.txtSpliceDir->text(); }
void EditorPanel::ListKeptSplice(const QString& name) { w_.List1->addItem(name); }
void EditorPanel::ClearKeptSplices() { w_.List1->clear(); }
// Hands out the timer itself. Connect has tied its timeout to the splicer's OnTriggerTimer, so
// whoever starts it here gets that call.
QTimer& EditorPanel::TriggerTimer() { return *w_.TriggerTimer; }

// Turns the snapshot's view number into an image handle: 3, for example, gives result_image3, the
// Topology view. Any other number gives 0, the same value an unset handle in AnalysisImages has.
video::ImageHandle EditorPanel::ViewImage(std::int16_t index) const {
  switch (index) {
    case 0:
      return images_.Image;
    case 1:
      return images_.result_image1;
    case 2:
      return images_.result_image2;
    case 3:
      return images_.result_image3;
    case 4:
      return images_.result_image4;
    default:
      return 0;
  }
}

// The same handle as ViewImage(0).
video::ImageHandle EditorPanel::ColourImage() const { return images_.Image; }
void EditorPanel::SetStatusText(const QString& text) { w_.statusPanel1->setText(text); }
QString EditorPanel::StatusText() const { return w_.statusPanel1->text(); }
void EditorPanel::ShowSnapshot(const QImage& picture) { w_.SnapShot->SetPicture(picture); }

void EditorPanel::MyMessageBox(const QString& message) { messages_.MyMessageBox(message); }
void EditorPanel::ShowError() { messages_.ShowError(); }
void EditorPanel::Yield() { services_.Yield(); }
// Asks the window services for a repaint of the whole window, unlike RepaintChangedViews, and
// leaves the list of changed boxes alone.
void EditorPanel::RepaintWindow() { services_.Repaint(); }

}  // namespace editor
