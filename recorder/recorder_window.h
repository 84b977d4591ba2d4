#pragma once
// The recorder's window, frmMain: a fixed 765 x 295 client area with the
// Record and Play groups, the control's video area on a black panel, and a
// one-panel status bar. Widgets carry their control names as objectNames.
//
// The window places the control's video area inside itself and hands it
// back (unparented) when it is destroyed, so the control always deletes it.
// The control outlives the window.

#include <QPointer>
#include <QWidget>
#include <array>

#include "recorder/camera_recording.h"
#include "recorder/file_playback.h"
#include "recorder/recorder_panel.h"
#include "recorder/recorder_skin.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace video {
class VideoControl;
}

namespace recorder {

class RecorderWindow : public QWidget, public RecorderPanel {
  Q_OBJECT
 public:
  // skinFileName: the style sheet to load; a bare name is looked up in the
  // current working folder.
  explicit RecorderWindow(video::VideoControl& video, const QString& skinFileName = "Brellmor.skf",
                          QWidget* parent = nullptr);
  ~RecorderWindow() override;

  void SetState(RecorderState state) override;
  void SetButtonEnabled(RecorderButton button, bool enabled) override;
  void SetVideoVisible(bool visible) override;
  void ShowStatus(const QString& text) override;
  QString OutputFileName() const override;
  QString InputFileName() const override;

  QString StatusText() const;
  ButtonSet EnabledSet() const;

 private:
  void BuildWidgets();
  void ConnectHandlers();
  void OnTimer1Tick();

  video::VideoControl& video_;
  RecorderSkin skin_;
  CameraRecording camera_;
  FilePlayback playback_;

  std::array<QPushButton*, kButtonCount> buttons_{};
  QLineEdit* txtOutputFilename_ = nullptr;
  QLineEdit* txtInputFilename_ = nullptr;
  QLabel* statusPanel_ = nullptr;
  QLabel* picture2_ = nullptr;
  QTimer* timer1_ = nullptr;
  QPointer<QWidget> videoArea_;
};

}  // namespace recorder
