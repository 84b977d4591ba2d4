/*
 * Builds the main window around the fakes and reroutes its yields and repaints into their log,
 * which is cleared after each setup stage so that a test sees only its own calls.
 */
#include "tests/editor/editor_harness.h"

#include <QPushButton>

#include "editor/shell/control_groups.h"
#include "editor/shell/spool_player.h"

namespace editor::test {

namespace {
std::unique_ptr<FrmMain> MakeWindow(video::fake::FakeVideo& video, video::fake::FakeTools& tools,
                                    ScriptedDialogs& dialogs) {
  FrmMainOptions options;
  options.programFolder = QStringLiteral("/nonexistent");
  options.splash = SplashMode::Skip;
  return std::make_unique<FrmMain>(video, tools, dialogs, std::move(options));
}
}  // namespace

// The fakes and dialogs are declared before the window, and the window before the references into
// it, so each exists when the next needs it.
EditorHarness::EditorHarness()
    : window(MakeWindow(video, tools, dialogs)),
      w(window->Widgets()),
      messages(window->GetMessages()),
      recorder(window->Recorder()),
      splicer(window->Splicer()),
      snapshot(window->GetSnapshot()),
      coordinator(window->Coordinator()) {
  WindowServices& services = window->Services();
  services.Yield = [this] {
    video.log.Add(-1, "Yield");
    if (onYield) onYield();
  };
  services.Repaint = [this] { video.log.Add(-1, "Repaint"); };
  services.RepaintViews = [this] { video.log.Add(-1, "Repaint"); };
  window->Groups().SetUpGrab(true);
  video.log.Clear();
}

void EditorHarness::LoadHandles() {
  w.Initialize->click();
  // Follows the click because loading leaves this group off.
  window->Groups().SetUpOutput(true);
  video.log.Clear();
}

}  // namespace editor::test
