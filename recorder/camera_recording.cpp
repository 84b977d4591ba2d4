#include "recorder/camera_recording.h"

#include <QCoreApplication>
#include <QFile>
#include <filesystem>
#include <system_error>

#include "recorder/error_code_text.h"
#include "recorder/recorder_panel.h"
#include "recorder/recording_messages.h"
#include "video/video_control.h"

namespace recorder {

namespace {

constexpr std::int16_t kCaptureDeviceMode = 0;
constexpr int kProgressIntervalMs = 1000;

// The Record box names the file the next recording goes into. Only an empty
// regular file (a failed or unfinished take) goes: a recording is never
// deleted (Start writes beside it under a numbered name), and a box that
// names a folder, a symbolic link or a device must not cost the user
// anything; a missing file is no error.
void RemoveEmptyRegularFile(const QString& fileName) {
  if (fileName.isEmpty()) return;
  const std::filesystem::path path(QFile::encodeName(fileName).toStdString());
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return;
  if (std::filesystem::file_size(path, error) != 0 || error) return;
  std::filesystem::remove(path, error);
}

}  // namespace

CameraRecording::CameraRecording(video::VideoControl& video, RecorderPanel& panel)
    : video_(video), panel_(panel) {
  progressTimer_.setInterval(kProgressIntervalMs);
  QObject::connect(&progressTimer_, &QTimer::timeout, [this] { ShowProgress(); });
}

void CameraRecording::ShowProgress() {
  const video::RecordingProgress progress = video_.CurrentRecording();
  if (!progress.running) return progressTimer_.stop();
  panel_.ShowStatus(RecordingRunningText(progress));
}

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
  // Names the file really written at once; a control that reports no
  // figures leaves the status bar as it is.
  if (!video_.CurrentRecording().fileName.isEmpty()) ShowProgress();
  progressTimer_.start();
}

void CameraRecording::OnStopClick() {
  if (!video_.StopRecording()) {
    // A recording that failed is over, and its file is finished: Stop goes
    // on so that it never has to be pressed twice.
    if (video_.CurrentRecording().running || video_.CurrentRecording().fileName.isEmpty())
      return ReportError();
    return FinishAfterStop(LastErrorMessage(video_));
  }
  FinishAfterStop({});
}

void CameraRecording::OnRecordingEnded(std::int32_t errorCode) {
  // The figures of the running recording, before Stop ends it.
  const QString errorText = ErrorCodeText(static_cast<std::int16_t>(errorCode));
  video_.StopRecording();  // reports the same failure; the recording is over
  FinishAfterStop(errorText);
}

void CameraRecording::FinishAfterStop(const QString& errorText) {
  progressTimer_.stop();
  const video::RecordingProgress done = video_.CurrentRecording();
  const QString message = done.fileName.isEmpty() ? errorText
                          : errorText.isEmpty()   ? RecordingDoneText(done)
                                                  : RecordingEndedText(errorText, done);
  if (!message.isEmpty()) panel_.ShowStatus(message);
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
  RemoveEmptyRegularFile(panel_.OutputFileName());
  QCoreApplication::processEvents();
}

}  // namespace recorder
