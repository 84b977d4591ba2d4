#pragma once
// The window's side of the subsystems' ports: it reads and sets the editor's
// widgets for the view recording, the splicer and the snapshot, shows the
// analysis views, and wires every control's signal to the handler that
// owns it. Only the shell touches widgets; the subsystems see their port.

#include <QButtonGroup>
#include <vector>

#include "editor/analysis/analysis_port.h"
#include "editor/analysis/output_panel.h"
#include "editor/shell/control_groups.h"
#include "editor/shell/editor_dialogs.h"
#include "editor/shell/editor_widgets.h"
#include "editor/shell/image_handles.h"
#include "editor/shell/messages.h"
#include "editor/shell/window_services.h"
#include "editor/snapshot/snapshot_panel.h"
#include "editor/splicer/splicer_panel.h"

namespace video {
class VideoControl;
}

namespace editor {

class FrameCoordinator;
class ImageBox;
class MotionSplicer;
class Snapshot;
class ViewRecorder;

class EditorPanel : public OutputPanel, public SplicerPanel, public SnapshotPanel {
 public:
  // images: the spool player's handles, read at each use.
  EditorPanel(EditorWidgets& w, ControlGroups& groups, Messages& messages, WindowServices& services,
              const ImageHandles& images);

  // Wires the controls, the timers and the video control's event 9.
  void Connect(FrameCoordinator& coordinator, MotionSplicer& splicer, ViewRecorder& recorder, Snapshot& snapshot,
               EditorDialogs& dialogs, video::VideoControl& video);

  // The analysis views: a shown view's box takes the picture now and is
  // repainted at the next RepaintChangedViews, together with every other box
  // that changed since; the rest of the window is painted as it changes.
  void ShowView(AnalysisView view, const QImage& picture);
  void RepaintChangedViews();
  std::int16_t SliderValue(AnalysisSlider slider) const;

  // OutputPanel.
  QString OutputFileName() const override;
  bool ViewChecked(AnalysisView view) const override;

  // SplicerPanel.
  bool MotionThresholdChecked() const override;
  bool DropSecondsChecked() const override;
  bool DropThresholdChecked() const override;
  std::int16_t TriggerSliderValue() const override;
  std::int16_t DropSliderValue() const override;
  void SetDropSecondsCaption(const QString& caption) override;
  void SetDropThresholdCaption(const QString& caption) override;
  void SetMotionText(const QString& text) override;
  void ShowSplicingSwitched(bool on) override;
  QString SpliceFolder() const override;
  void ListKeptSplice(const QString& name) override;
  void ClearKeptSplices() override;
  QTimer& TriggerTimer() override;

  // SnapshotPanel.
  video::ImageHandle ViewImage(std::int16_t index) const override;
  video::ImageHandle ColourImage() const override;
  void SetStatusText(const QString& text) override;
  QString StatusText() const override;
  void ShowSnapshot(const QImage& picture) override;

  // Shared by the splicer's and the snapshot's ports.
  void MyMessageBox(const QString& message) override;
  void ShowError() override;
  void Yield() override;
  void RepaintWindow() override;

 private:
  ImageBox* ViewBox(AnalysisView view) const;

  EditorWidgets& w_;
  ControlGroups& groups_;
  Messages& messages_;
  WindowServices& services_;
  const ImageHandles& images_;
  std::vector<ImageBox*> changedViews_;
};

}  // namespace editor
