/*
 * Takes one video source from load through playing, pausing, stepping, stopping and rewinding to
 * unload, by calling the video control and then setting the widgets to match. Loading runs
 * PrepareLoad, OpenSpool and FinishLoad in that order, because FinishLoad checks the handles that
 * OpenSpool put into images_. No play state is stored apart from the widgets: an active
 * CaptureTimer means playing and an enabled btnStop means playing or paused. Changing a button
 * here can therefore change what Running or MayStep answers.
 */
#include "editor/shell/spool_player.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <array>
#include <utility>

#include "editor/shell/frame_counter.h"

namespace editor {

bool SpoolPlayer::InFileMode() const { return video_.Mode() == video::kFileMode; }

void SpoolPlayer::ReadFrame() {
  if (video_.Capture(images_.Image) > 0) video_.Display(images_.Image);
}

void SpoolPlayer::ShowFrameCounter() {
  const std::int32_t current = video_.CurrentFrame();
  const std::int32_t count = video_.FrameCount();
  w_.FrameNo->setText(FrameCounterText(current, count));
}

void SpoolPlayer::PrepareLoad() {
  video_.SetMode(video::kCaptureDeviceMode);
  video_.SetMode(video::kFileMode);
  services_.Yield();
  services_.Repaint();
  services_.Yield();
}

bool SpoolPlayer::OpenSpool() {
  if (!video_.Init()) {
    messages_.ShowError();
    return false;
  }
  groups_.SetUpOutput(false);
  ImageHandles& im = images_;
  // A buffer that could not be created stays 0 and loading goes on. FinishLoad reports it and
  // Unload skips it, so this needs no early exit.
  im.Image = video_.CreateImage();
  im.GreyImage = video_.CreateGreyImage();
  im.result_image1 = video_.CreateGreyImage();
  im.result_image2 = video_.CreateGreyImage();
  im.result_image3 = video_.CreateGreyImage();
  im.result_image4 = video_.CreateGreyImage();
  im.SobelFilterImage = video_.CreateGreyImage();
  im.snapshotOwn = video_.CreateImage();
  video_.SetFlag3(true);
  return true;
}

void SpoolPlayer::FinishLoad() {
  const ImageHandles& im = images_;
  const std::array<std::pair<video::ImageHandle, const char*>, 8> created{{
      {im.Image, "Initializing Image handle failed."},
      {im.GreyImage, "Initializing GreyImage handle failed."},
      {im.result_image1, "Initializing result_image1 handle failed."},
      {im.result_image2, "Initializing result_image2 handle failed."},
      {im.result_image3, "Initializing result_image3 handle failed."},
      {im.result_image4, "Initializing result_image4 handle failed."},
      {im.SobelFilterImage, "Initializing SobelFilterImage handle failed."},
      {im.snapshotOwn, "Initializing snapshot_image handle failed."},
  }};
  // Each zero handle gets its own message, so two failed buffers show two boxes, and the player
  // still becomes ready to start.
  for (const auto& [handle, message] : created)
    if (handle == 0) messages_.MyMessageBox(QString::fromLatin1(message));

  w_.btnStart->setEnabled(true);
  w_.btnStop->setEnabled(false);
  w_.btnClose->setEnabled(true);
  w_.Initialize->setEnabled(false);
  ShowFrameCounter();
  // setInterval would restart a running timer, so it is stopped first; ticks begin only in
  // EnterPlaying. 44 ms gives about 22.7 ticks a second.
  w_.CaptureTimer->stop();
  w_.CaptureTimer->setInterval(kPlaybackIntervalMs);
}

bool SpoolPlayer::StartSource() {
  if (video_.StartSource()) return true;
  messages_.ShowError();
  return false;
}

void SpoolPlayer::EnterPlaying() {
  groups_.SetUpFrameControl(true);
  groups_.setBACKNEXT(false);
  w_.btnStart->setEnabled(false);
  w_.Rewind->setEnabled(false);
  w_.btnStop->setEnabled(true);
  w_.btnClose->setEnabled(false);
  // Started last, so the controls already show the playing state when the first tick arrives.
  w_.CaptureTimer->start();
}

void SpoolPlayer::PauseResume() {
  if (InFileMode()) {
    // The timer alone decides the direction. The caption names what the next press will do, and
    // stepping and grabbing are open only while paused.
    if (w_.CaptureTimer->isActive()) {
      w_.Pause->setText(QStringLiteral("Res&ume"));
      w_.CaptureTimer->stop();
      groups_.setBACKNEXT(true);
      groups_.SetUpGrab(true);
    } else {
      w_.Pause->setText(QStringLiteral("&Pause"));
      w_.CaptureTimer->start();
      groups_.setBACKNEXT(false);
      groups_.SetUpGrab(false);
    }
  } else {
    messages_.MyMessageBox(QStringLiteral("Not in AVI - mode."));
  }
  // Keeps Running() true through a pause, since that method reads this button.
  w_.btnStop->setEnabled(true);
}

bool SpoolPlayer::MayStep() {
  if (!InFileMode()) {
    messages_.MyMessageBox(QStringLiteral("This function is only available in AVI - mode."));
    return false;
  }
  // Checked after the mode, so outside file mode only the first message appears, even while the
  // timer runs.
  if (w_.CaptureTimer->isActive()) {
    messages_.MyMessageBox(QStringLiteral("Pause video first."));
    return false;
  }
  return true;
}

bool SpoolPlayer::StepEnabled(FrameStep step) const {
  return (step == FrameStep::Next ? w_.NextFrame : w_.Back)->isEnabled();
}

// With the position at 10, frame 9 was shown last; two steps back give 8, and the read shows frame
// 8 and leaves the position at 9.
void SpoolPlayer::StepBack() {
  // Capture reads the frame at the position and moves one on, so two steps
  // back and one read show the frame before the one last shown.
  video_.StepBack();
  video_.StepBack();
}

bool SpoolPlayer::Running() const { return w_.btnStop->isEnabled(); }

bool SpoolPlayer::AtEnd() { return video_.CurrentFrame() >= video_.FrameCount(); }

void SpoolPlayer::StopTimer() { w_.CaptureTimer->stop(); }

void SpoolPlayer::StopSource() {
  // A failed stop is only reported; the controls still change to the stopped state.
  if (!video_.Stop()) messages_.ShowError();
  groups_.SetUpFrameControl(false);
  groups_.SetUpGrab(false);
  // Start stays disabled after a stop, and RewindSpool is what enables it again for the loaded
  // spool.
  w_.btnStart->setEnabled(false);
  w_.Rewind->setEnabled(true);
  w_.btnStop->setEnabled(false);
  w_.btnClose->setEnabled(true);
}

void SpoolPlayer::RewindSpool() {
  w_.Rewind->setEnabled(false);
  if (InFileMode()) {
    w_.CaptureTimer->stop();
    video_.RewindSource();
    ReadFrame();
    // The counter comes after ReadFrame because reading moves the position on by one.
    if (InFileMode()) ShowFrameCounter();
  } else {
    messages_.MyMessageBox(QStringLiteral("This function is only available in AVI - mode."));
  }
  w_.btnStart->setEnabled(true);
  groups_.SetUpFrameControl(false);
  w_.Pause->setEnabled(false);
  // A stop during a pause leaves the resume caption in place and EnterPlaying does not touch it,
  // so it is reset here before the next play.
  w_.Pause->setText(QStringLiteral("&Pause"));
}

void SpoolPlayer::Unload() {
  groups_.SetUpOutput(true);
  ImageHandles& im = images_;
  // The snapshot's own image is released through the handle Spool Load
  // returned for it, whatever view the snapshot points at now.
  const std::array<video::ImageHandle*, 8> releaseOrder{&im.Image,         &im.GreyImage,     &im.result_image1,
                                                        &im.result_image2, &im.result_image3, &im.result_image4,
                                                        &im.snapshotOwn,   &im.SobelFilterImage};
  // Only the first releasedCount entries count. Handles 5, 7, 5 release 5 and 7 once each; with
  // eight candidates the array cannot overflow.
  std::array<video::ImageHandle, 8> released{};
  std::size_t releasedCount = 0;
  for (video::ImageHandle* handle : releaseOrder) {
    // A handle handed out twice is still released only once.
    const bool seen =
        std::find(released.begin(), released.begin() + releasedCount, *handle) != released.begin() + releasedCount;
    if (*handle != 0 && !seen) {
      video_.ReleaseImage(*handle);
      released[releasedCount++] = *handle;
    }
    *handle = 0;
  }
  if (!video_.Close()) messages_.ShowError();
  groups_.SetUpSpoolControl(false);
  w_.Initialize->setEnabled(true);
}

}  // namespace editor
