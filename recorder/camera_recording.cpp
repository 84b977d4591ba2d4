#include "recorder/camera_recording.h"

#include <QCoreApplication>
#include <QFile>
#include <filesystem>
#include <system_error>

#include "recorder/error_code_text.h"
#include "recorder/recorder_panel.h"
#include "video/video_control.h"

namespace recorder {

namespace {

constexpr std::int16_t kCaptureDeviceMode = 0;

// The Record box names the file a new recording will replace. Only that
// regular file goes: a box that names a folder, a symbolic link or a device
// must not cost the user anything, and a missing file is no error.
void RemoveRegularFile(const QString& fileName) {
  if (fileName.isEmpty()) return;
  const std::filesystem::path path(QFile::encodeName(fileName).toStdString());
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return;
  std::filesystem::remove(path, error);
}

}  // namespace

CameraRecording::CameraRecording(video::VideoControl& video, RecorderPanel& panel)
    : video_(video), panel_(panel) {}

void CameraRecording::ReportError(const QString& prefix) {
  panel_.ShowStatus(LastErrorMessage(video_, prefix));
}

void CameraRecording::OnSetDriverClick() {
  if (!video_.SelectDriver()) return ReportError();
  video_.SetMode(kCaptureDeviceMode);
  InitCamera();
  panel_.SetVideoVisible(true);
  panel_.SetState(RecorderState::CameraChosen);
}

void CameraRecording::OnShowSourceClick() {
  if (!video_.ShowSourceDialog()) ReportError();
}

void CameraRecording::OnShowFormatClick() {
  if (!video_.ShowFormatDialog()) ReportError();
}

void CameraRecording::OnShowAudioClick() {
  video_.SetAudioFlag(true);
  if (!video_.ShowAudioDialog()) ReportError();
}

void CameraRecording::OnShowCompClick() {
  if (!video_.ShowCompressionDialog()) ReportError();
}

void CameraRecording::OnStartClick() {
  panel_.SetVideoVisible(true);
  if (!video_.SetRecordFile(panel_.OutputFileName())) return ReportError("Save Movie Init: ");
  if (!video_.StartRecording()) return ReportError();
  panel_.SetState(RecorderState::Recording);
}

void CameraRecording::OnStopClick() {
  if (!video_.StopRecording()) return ReportError();
  if (!video_.Member66()) return ReportError();
  ResetControls();
  panel_.SetVideoVisible(false);
}

void CameraRecording::ResetControls() {
  if (!video_.Close()) return ReportError();
  panel_.SetState(RecorderState::Idle);
}

void CameraRecording::InitCamera() {
  if (!video_.Close()) return ReportError("Init: ");
  if (!video_.Init()) return ReportError("Init: ");
  panel_.SetState(RecorderState::CameraInitialised);
  video_.Preview(true);
  RemoveRegularFile(panel_.OutputFileName());
  QCoreApplication::processEvents();
}

}  // namespace recorder
