/*
 * Turns the playback buttons into calls on the shared video control and shows the state reached on
 * the panel. The handlers set a playback state only after the control calls before it succeeded; a
 * refused call shows a message and returns, so the panel keeps its earlier state. Unloading leaves
 * the return to Idle to the camera side.
 */
#include "recorder/file_playback.h"

#include <QCoreApplication>

#include "recorder/camera_recording.h"
#include "recorder/error_code_text.h"
#include "recorder/recorder_panel.h"
#include "video/video_control.h"

namespace recorder {

namespace {
constexpr std::int16_t kCaptureDeviceMode = 0;  // playback runs in it too
}

FilePlayback::FilePlayback(video::VideoControl& video, RecorderPanel& panel, CameraRecording& camera)
    : video_(video), panel_(panel), camera_(camera) {}

void FilePlayback::ReportError() { panel_.ShowStatus(LastErrorMessage(video_)); }

void FilePlayback::OnInitFromFileClick() {
  if (!video_.Close()) return ReportError();
  video_.SetMode(kCaptureDeviceMode);
  // Whatever the control's reason, the user's remedy is the same.
  if (!video_.OpenPlayback(panel_.InputFileName()))
    return panel_.ShowStatus("Please choose a valid file");
  QCoreApplication::processEvents();
  if (!video_.InitPlayback()) return ReportError();
  // Reached only once the file is open and initialised, so a failed load leaves this button as it
  // was.
  panel_.SetButtonEnabled(RecorderButton::SetDriver, false);
  panel_.SetVideoVisible(true);
  panel_.SetState(RecorderState::FileLoaded);
}

void FilePlayback::OnStartPbClick() {
  if (!video_.StartPlayback()) return ReportError();
  if (!video_.InitPlayback()) return ReportError();
  if (!video_.StartPlayback()) return ReportError();
  panel_.SetState(RecorderState::Playing);
}

void FilePlayback::OnStopPbClick() {
  if (!video_.StopPlayback()) return ReportError();
  panel_.SetState(RecorderState::Stopped);
}

void FilePlayback::OnRewindClick() {
  if (!video_.InitPlayback()) return ReportError();
  panel_.SetState(RecorderState::Rewound);
}

void FilePlayback::OnCloseClick() {
  if (!video_.ClosePlayback()) return ReportError();
  // Reports its own failure and returns nothing, so the video area is hidden either way.
  camera_.ResetControls();
  panel_.SetVideoVisible(false);
}

void FilePlayback::OnEvent13() { OnStopPbClick(); }

}  // namespace recorder
