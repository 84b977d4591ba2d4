#pragma once
// The editor's subsystems on the fake video control, with the window's
// controls in their start-up state but without the main window. Yields and
// repaints are entered into the fake's call log ("Yield()", "Repaint()"), so
// one list shows their order among the calls.

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "editor/analysis/frame_pipeline.h"
#include "editor/analysis/view_recorder.h"
#include "editor/shell/control_groups.h"
#include "editor/shell/editor_context.h"
#include "editor/shell/editor_dialogs.h"
#include "editor/shell/editor_state.h"
#include "editor/shell/editor_widgets.h"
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

  // Handles as a Spool Load would leave them: Image 1, GreyImage 2,
  // result_image1..4 3..6, SobelFilterImage 7, snapshot 8.
  void LoadHandles();
  QStringList Log() const { return video.log.Texts(); }
  QString Panel1() const { return panel->text(); }

  QWidget window;
  EditorWidgets w;
  video::fake::FakeVideo video;
  video::fake::FakeTools tools{video.log};
  EditorState state;
  QLabel* panel;
  Messages messages;
  ControlGroups groups{w};
  ScriptedDialogs dialogs;
  std::function<void()> onYield;  // runs inside every yield
  EditorContext ctx;
  ViewRecorder recorder{ctx};
  MotionSplicer splicer{ctx};
  FramePipeline pipeline{ctx, recorder, splicer};
  Snapshot snapshot{ctx};
};

}  // namespace editor::test
