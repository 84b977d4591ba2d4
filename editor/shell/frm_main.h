#pragma once
// The editor's main window "Lindquay". Creating it runs the whole start-up:
// the skin, the video control in file mode, the splash window (modal), the
// window shown, every control in its start-up state. It owns the controls,
// the panel that serves the subsystems' ports, one object per subsystem, and
// the frame coordinator through which every spool event runs.
//
// The video control, the image tools and the dialogs belong to the creator
// and must outlive the window. The video control's area is placed in the
// window while it lives and handed back (unparented) when it is destroyed.
//
// Closing the window ends the program: Close of the video control is called
// once, a failure is shown in the status bar, the timers stop and no further
// handler of the editor runs.

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "editor/shell/control_groups.h"
#include "editor/shell/editor_dialogs.h"
#include "editor/shell/editor_widgets.h"
#include "editor/shell/frm_splash.h"
#include "editor/shell/messages.h"
#include "editor/shell/window_services.h"
#include "video/image_tools.h"
#include "video/video_control.h"

namespace editor {

class EditorPanel;
class FrameCoordinator;
class FramePipeline;
class MotionSplicer;
class SkinEngine;
class Snapshot;
class SpoolPlayer;
class ViewRecorder;

enum class SplashMode {
  Modal,  // shown modally until its timer or a key closes it
  Skip,   // not shown (tests)
};

struct FrmMainOptions {
  QString programFolder;  // where "ERRORS.ini" and the skin are looked up
  SplashMode splash = SplashMode::Modal;
  int splashIntervalMs = FrmSplash::kDefaultIntervalMs;
  // Called with the splash window just before it runs modally (tests).
  std::function<void(FrmSplash&)> onSplash;
};

class FrmMain : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 983;
  static constexpr int kClientHeight = 484;

  FrmMain(video::VideoControl& video, video::ImageTools& tools, EditorDialogs& dialogs, FrmMainOptions options);
  ~FrmMain() override;

  EditorWidgets& Widgets() { return widgets_; }
  // Yield and repaint as the handlers use them; tests may wrap them.
  WindowServices& Services() { return services_; }
  Messages& GetMessages() { return *messages_; }
  ControlGroups& Groups() { return *groups_; }
  SpoolPlayer& Player() { return *player_; }
  FramePipeline& Pipeline() { return *pipeline_; }
  MotionSplicer& Splicer() { return *splicer_; }
  Snapshot& GetSnapshot() { return *snapshot_; }
  ViewRecorder& Recorder() { return *recorder_; }
  FrameCoordinator& Coordinator() { return *coordinator_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  void StartUpState();
  void CentreOnScreen();

  video::VideoControl& video_;
  FrmMainOptions options_;
  EditorWidgets widgets_;
  WindowServices services_;
  std::unique_ptr<SkinEngine> skin_;
  std::unique_ptr<Messages> messages_;
  std::unique_ptr<ControlGroups> groups_;
  std::unique_ptr<SpoolPlayer> player_;
  std::unique_ptr<EditorPanel> panel_;
  std::unique_ptr<ViewRecorder> recorder_;
  std::unique_ptr<MotionSplicer> splicer_;
  std::unique_ptr<FramePipeline> pipeline_;
  std::unique_ptr<Snapshot> snapshot_;
  std::unique_ptr<FrameCoordinator> coordinator_;
  bool closed_ = false;
};

}  // namespace editor
