#include "editor/shell/spool_player.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>
#include <algorithm>
#include <array>
#include <utility>

#include "editor/analysis/frame_pipeline.h"
#include "editor/analysis/view_recorder.h"
#include "editor/shell/frame_counter.h"

namespace editor {

SpoolPlayer::SpoolPlayer(EditorContext& ctx, FramePipeline& pipeline, ViewRecorder& recorder)
    : ctx_(ctx), pipeline_(pipeline), recorder_(recorder) {
  const EditorWidgets& w = ctx_.w;
  connect(w.Initialize, &QPushButton::clicked, this, &SpoolPlayer::SpoolLoad);
  connect(w.btnStart, &QPushButton::clicked, this, &SpoolPlayer::Play);
  connect(w.Pause, &QPushButton::clicked, this, &SpoolPlayer::PauseResume);
  connect(w.NextFrame, &QPushButton::clicked, this, &SpoolPlayer::Next);
  connect(w.Back, &QPushButton::clicked, this, &SpoolPlayer::Back);
  connect(w.btnStop, &QPushButton::clicked, this, &SpoolPlayer::Stop);
  connect(w.Rewind, &QPushButton::clicked, this, &SpoolPlayer::RewindSpool);
  connect(w.btnClose, &QPushButton::clicked, this, &SpoolPlayer::SpoolUnload);
  connect(w.CaptureTimer, &QTimer::timeout, this, &SpoolPlayer::Tick);
}

bool SpoolPlayer::InFileMode() const { return ctx_.video.Mode() == 1; }

void SpoolPlayer::CaptureAndDisplay() {
  const video::ImageHandle image = ctx_.state.images.Image;
  if (ctx_.video.Capture(image) > 0) ctx_.video.Display(image);
}

void SpoolPlayer::ShowFrameCounter() {
  const std::int32_t current = ctx_.video.CurrentFrame();
  const std::int32_t count = ctx_.video.FrameCount();
  ctx_.w.FrameNo->setText(FrameCounterText(current, count));
}

bool SpoolPlayer::AnalyseCurrentFrame() {
  const std::uint32_t generation = ctx_.state.spoolGeneration;
  {
    const QScopedValueRollback<bool> busy(analysing_, true);
    pipeline_.AnalyseFrame();
  }
  // A Spool Unload (or Load, or the window closing) that ran inside the
  // analysis's yields invalidated the handles this step started with.
  return !shutDown_ && generation == ctx_.state.spoolGeneration;
}

void SpoolPlayer::SpoolLoad() {
  // A second click (or Enter) while this load yields below would create a
  // second set of buffers and lose the first; it is dropped.
  if (shutDown_ || loading_) return;
  const QScopedValueRollback<bool> loading(loading_, true);
  EditorWidgets& w = ctx_.w;
  video::VideoControl& video = ctx_.video;

  video.SetMode(0);
  video.SetMode(1);
  ctx_.Yield();
  ctx_.Repaint();
  ctx_.Yield();
  if (shutDown_) return;

  if (!video.Init()) {
    ctx_.messages.ShowError();
    return;
  }
  ctx_.groups.SetUpOutput(false);

  ++ctx_.state.spoolGeneration;
  ImageHandles& im = ctx_.state.images;
  im.Image = video.CreateImage();
  im.GreyImage = video.CreateGreyImage();
  im.result_image1 = video.CreateGreyImage();
  im.result_image2 = video.CreateGreyImage();
  im.result_image3 = video.CreateGreyImage();
  im.result_image4 = video.CreateGreyImage();
  im.SobelFilterImage = video.CreateGreyImage();
  im.snapshot_image = video.CreateImage();
  im.snapshotOwn = im.snapshot_image;

  video.SetFlag3(true);
  recorder_.OpenAtSpoolLoad();

  const std::array<std::pair<video::ImageHandle, const char*>, 8> created{{
      {im.Image, "Initializing Image handle failed."},
      {im.GreyImage, "Initializing GreyImage handle failed."},
      {im.result_image1, "Initializing result_image1 handle failed."},
      {im.result_image2, "Initializing result_image2 handle failed."},
      {im.result_image3, "Initializing result_image3 handle failed."},
      {im.result_image4, "Initializing result_image4 handle failed."},
      {im.SobelFilterImage, "Initializing SobelFilterImage handle failed."},
      {im.snapshot_image, "Initializing snapshot_image handle failed."},
  }};
  for (const auto& [handle, message] : created)
    if (handle == 0) ctx_.messages.MyMessageBox(QString::fromLatin1(message));

  w.btnStart->setEnabled(true);
  w.btnStop->setEnabled(false);
  w.btnClose->setEnabled(true);
  w.Initialize->setEnabled(false);
  ShowFrameCounter();
  w.CaptureTimer->stop();
  w.CaptureTimer->setInterval(kPlaybackIntervalMs);
  ctx_.state.MotionDelta = 0;
}

void SpoolPlayer::Play() {
  if (shutDown_) return;
  EditorWidgets& w = ctx_.w;
  if (w.txtSpliceDir->text().isEmpty() && w.CheckMotion->isChecked()) {
    ctx_.messages.MyMessageBox(QStringLiteral("Set up a Directory for the spliced files"));
    return;
  }
  if (!ctx_.video.StartSource()) {
    ctx_.messages.ShowError();
    return;
  }
  w.List1->clear();
  ctx_.groups.SetUpFrameControl(true);
  ctx_.groups.setBACKNEXT(false);
  w.btnStart->setEnabled(false);
  w.Rewind->setEnabled(false);
  w.btnStop->setEnabled(true);
  w.btnClose->setEnabled(false);
  w.CaptureTimer->start();
}

void SpoolPlayer::PauseResume() {
  if (shutDown_) return;
  EditorWidgets& w = ctx_.w;
  if (InFileMode()) {
    if (w.CaptureTimer->isActive()) {
      w.Pause->setText(QStringLiteral("Res&ume"));
      w.CaptureTimer->stop();
      ctx_.groups.setBACKNEXT(true);
      ctx_.groups.SetUpGrab(true);
    } else {
      w.Pause->setText(QStringLiteral("&Pause"));
      w.CaptureTimer->start();
      ctx_.groups.setBACKNEXT(false);
      ctx_.groups.SetUpGrab(false);
    }
  } else {
    ctx_.messages.MyMessageBox(QStringLiteral("Not in AVI - mode."));
  }
  w.btnStop->setEnabled(true);
}

void SpoolPlayer::Next() { StepFrame(Step::Next); }
void SpoolPlayer::Back() { StepFrame(Step::Back); }

void SpoolPlayer::StepFrame(Step step) {
  // A step must never run nested inside another step's or a tick's analysis
  // (it would move the position under it); a click then is dropped.
  if (shutDown_ || analysing_) return;
  if (!InFileMode()) {
    ctx_.messages.MyMessageBox(QStringLiteral("This function is only available in AVI - mode."));
    return;
  }
  if (ctx_.w.CaptureTimer->isActive()) {
    ctx_.messages.MyMessageBox(QStringLiteral("Pause video first."));
    return;
  }
  if (step == Step::Back) {
    // Capture reads the frame at the position and moves one on, so two steps
    // back and one read show the frame before the one last shown.
    ctx_.video.StepBack();
    ctx_.video.StepBack();
  }
  CaptureAndDisplay();
  if (!InFileMode()) return;
  ShowFrameCounter();
  AnalyseCurrentFrame();
}

void SpoolPlayer::Tick() {
  // A tick never runs nested inside another tick's or a step's analysis; a
  // late one is dropped and the timer simply fires again.
  if (shutDown_ || analysing_) return;
  EditorWidgets& w = ctx_.w;
  video::VideoControl& video = ctx_.video;
  CaptureAndDisplay();
  if (!InFileMode()) return;
  if (ctx_.state.SpliceActive && w.CheckMotion->isChecked()) {
    const video::ImageHandle image = ctx_.state.images.Image;
    video.AviWriteFrame(image);
    video.Member90(image);
    video.AviWriteFrame(image);
  }
  ShowFrameCounter();
  // After an unload inside the analysis the old spool is gone: no end test.
  if (!AnalyseCurrentFrame()) return;
  // A Stop (or Rewind) clicked inside the analysis already left playback;
  // the end of the spool must not run Stop a second time.
  if (!w.btnStop->isEnabled()) return;
  if (video.CurrentFrame() >= video.FrameCount()) Stop();
}

void SpoolPlayer::Stop() {
  if (shutDown_) return;
  EditorWidgets& w = ctx_.w;
  w.CaptureTimer->stop();
  recorder_.CloseAtStop();
  if (!ctx_.video.Stop()) ctx_.messages.ShowError();
  ctx_.groups.SetUpFrameControl(false);
  ctx_.groups.SetUpGrab(false);
  w.btnStart->setEnabled(false);
  w.Rewind->setEnabled(true);
  w.btnStop->setEnabled(false);
  w.btnClose->setEnabled(true);
}

void SpoolPlayer::RewindSpool() {
  if (shutDown_) return;
  EditorWidgets& w = ctx_.w;
  w.Rewind->setEnabled(false);
  if (InFileMode()) {
    w.CaptureTimer->stop();
    ctx_.video.RewindSource();
    CaptureAndDisplay();
    if (InFileMode()) ShowFrameCounter();
  } else {
    ctx_.messages.MyMessageBox(QStringLiteral("This function is only available in AVI - mode."));
  }
  w.btnStart->setEnabled(true);
  ctx_.groups.SetUpFrameControl(false);
  w.Pause->setEnabled(false);
  w.Pause->setText(QStringLiteral("&Pause"));
}

void SpoolPlayer::SpoolUnload() {
  if (shutDown_) return;
  // An analysis still yielding sees the new generation at its next step and
  // stops there, before it touches a released buffer.
  ++ctx_.state.spoolGeneration;
  ctx_.groups.SetUpOutput(true);

  ImageHandles& im = ctx_.state.images;
  // snapshot_image may name a view's image after a grab; the snapshot's own
  // image is released through the handle Spool Load returned for it.
  const std::array<video::ImageHandle*, 8> releaseOrder{&im.Image,         &im.GreyImage,     &im.result_image1,
                                                        &im.result_image2, &im.result_image3, &im.result_image4,
                                                        &im.snapshotOwn,   &im.SobelFilterImage};
  std::array<video::ImageHandle, 8> released{};
  std::size_t releasedCount = 0;
  for (video::ImageHandle* handle : releaseOrder) {
    // A handle handed out twice is still released only once.
    const bool seen = std::find(released.begin(), released.begin() + releasedCount, *handle) !=
                      released.begin() + releasedCount;
    if (*handle != 0 && !seen) {
      ctx_.video.ReleaseImage(*handle);
      released[releasedCount++] = *handle;
    }
    *handle = 0;
  }
  im.snapshot_image = 0;

  if (!ctx_.video.Close()) ctx_.messages.ShowError();
  ctx_.groups.SetUpSpoolControl(false);
  ctx_.w.Initialize->setEnabled(true);
  ctx_.state.MotionDelta = 0;
}

void SpoolPlayer::Shutdown() {
  shutDown_ = true;
  ctx_.w.CaptureTimer->stop();
  // An analysis still yielding stops at its next step.
  ++ctx_.state.spoolGeneration;
}

}  // namespace editor
