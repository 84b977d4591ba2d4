#pragma once
// The editor's main window on the fake video control, splash skipped, with
// handles for the subsystems inside it. Yields and repaints are entered into
// the fake's call log ("Yield()", "Repaint()"), so one list shows their
// order among the calls. The snapshot group is switched on, as while paused.

#include <QLabel>
#include <QStringList>
#include <functional>
#include <memory>

#include "editor/analysis/view_recorder.h"
#include "editor/shell/editor_dialogs.h"
#include "editor/shell/editor_widgets.h"
#include "editor/shell/frame_coordinator.h"
#include "editor/shell/frm_main.h"
#include "editor/shell/messages.h"
#include "editor/snapshot/snapshot.h"
#include "editor/splicer/motion_splicer.h"
#include "video/fake/fake_video.h"

namespace editor::test {

// Answers the editor's dialogs from queues; an empty queue answers "cancel".
class ScriptedDialogs : public EditorDialogs {
 public:
  QStringList saveAnswers;
  QStringList folderAnswers;
  QString SaveOutputFile(QWidget*) override { return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst(); }
  QString BrowseFolder(QWidget*) override { return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst(); }
};

class EditorHarness {
 public:
  EditorHarness();

  // Spool Load on the fake, which hands out Image 1, GreyImage 2,
  // result_image1..4 3..6, SobelFilterImage 7, the snapshot's own image 8;
  // the output group is switched on again (as un-ticking "Motion Threshold"
  // would) and the log cleared.
  void LoadHandles();
  // The analysis of the current frame as a tick or step runs it.
  void AnalyseFrame() { coordinator.AnalyseFrame(); }
  const ImageHandles& Images() const { return window->Player().Images(); }
  QStringList Log() const { return video.log.Texts(); }
  QString Panel1() const { return w.statusPanel1->text(); }

  video::fake::FakeVideo video;
  video::fake::FakeTools tools{video.log};
  ScriptedDialogs dialogs;
  std::function<void()> onYield;  // runs inside every yield
  std::unique_ptr<FrmMain> window;
  EditorWidgets& w;
  Messages& messages;
  ViewRecorder& recorder;
  MotionSplicer& splicer;
  Snapshot& snapshot;
  FrameCoordinator& coordinator;
};

}  // namespace editor::test
