#include "editor/splicer/motion_splicer.h"

#include <QTimer>

#include "editor/splicer/splice_rules.h"
#include "platform/file_move.h"

namespace editor {

namespace {
constexpr int kMsPerSecond = 1000;
}  // namespace

MotionSplicer::MotionSplicer(video::VideoControl& video, SplicerPanel& panel) : video_(video), panel_(panel) {
  panel_.TriggerTimer().setSingleShot(true);
}

void MotionSplicer::DisplayMotion(std::int16_t motionDelta) {
  SpliceState& s = state_;
  QTimer& timer = panel_.TriggerTimer();
  if (panel_.DropThresholdChecked() && s.SpliceActive &&
      rules::EndsOnThreshold(motionDelta, s.TriggerLevel, s.DropValue)) {
    // A drop timer left from a drop-seconds start must not close this splice
    // a second time, nor block the next start.
    timer.stop();
    EndSplice();
  }

  const bool splicing = panel_.MotionThresholdChecked();
  if (splicing) s.TriggerLevel = panel_.TriggerSliderValue();
  panel_.SetMotionText(rules::MotionText(splicing, motionDelta, s.TriggerLevel));

  if (rules::StartsSplice(motionDelta, s.TriggerLevel, splicing, timer.isActive(), s.SpliceActive)) StartSplice();
}

void MotionSplicer::WriteTickFrame(video::ImageHandle colourImage) {
  if (!state_.SpliceActive || !panel_.MotionThresholdChecked()) return;
  video_.AviWriteFrame(colourImage);
  video_.Member90(colourImage);
  video_.AviWriteFrame(colourImage);
}

bool MotionSplicer::RefusesPlay() {
  if (!panel_.SpliceFolder().isEmpty() || !panel_.MotionThresholdChecked()) return false;
  panel_.MyMessageBox(QStringLiteral("Set up a Directory for the spliced files"));
  return true;
}

void MotionSplicer::PlaybackStarted() { panel_.ClearKeptSplices(); }

void MotionSplicer::StartSplice() {
  SpliceState& s = state_;
  QTimer& timer = panel_.TriggerTimer();
  s.SpliceActive = true;
  s.SpliceStartFrame = video_.CurrentFrame();
  OpenDropTempFile();
  if (panel_.DropSecondsChecked()) {
    timer.setInterval(s.DropValue * kMsPerSecond);
    timer.start();
  }
  if (panel_.DropThresholdChecked()) timer.stop();
}

void MotionSplicer::EndSplice() {
  CloseSplice();
  state_.SpliceActive = false;
}

void MotionSplicer::OnTriggerTimer() {
  panel_.TriggerTimer().stop();
  // The threshold rule may have ended this splice already: closing it again
  // would list it twice and move a file that is no longer there.
  if (!state_.SpliceActive) return;
  EndSplice();
}

void MotionSplicer::CloseSplice() {
  SpliceState& s = state_;
  s.SpliceEndFrame = video_.CurrentFrame();
  s.SpliceLength = s.SpliceEndFrame - s.SpliceStartFrame;
  if (!rules::IsKept(s.SpliceLength)) return;
  const QString name = MakeFleName();
  const QString path = panel_.SpliceFolder() + "/" + name;
  // Only a file that really reached the splice folder is listed as kept.
  if (CopyOpenDropTempFile(path) == KeepOutcome::Moved) panel_.ListKeptSplice(name);
}

void MotionSplicer::OpenDropTempFile() {
  SpliceState& s = state_;
  s.TempSplicePath = panel_.SpliceFolder() + "/" + rules::kTempSpliceName;
  thisSpliceOpened_ = false;
  if (!video_.StartSource()) {
    panel_.ShowError();
    return;
  }
  if (!panel_.MotionThresholdChecked()) return;
  // Finalises a writer a short splice left open, so its frames never reach
  // the next kept splice; the open below then replaces the temporary file.
  video_.Member28();
  spliceWriterOpen_ = false;
  video_.AviFrameRate(rules::kSpliceFramesPerSecond);
  const video::ImageHandle shape = video_.CreateImage();
  spliceWriterOpen_ = thisSpliceOpened_ = video_.AviOpenWrite(s.TempSplicePath, shape, false);
  // The writer takes its frame size at open time and keeps no reference to
  // the image, so it is released here instead of leaking one per splice.
  if (shape != 0) video_.ReleaseImage(shape);
}

QString MotionSplicer::MakeFleName() const { return rules::SpliceFileName(state_.SpliceStartFrame); }

MotionSplicer::KeepOutcome MotionSplicer::CopyOpenDropTempFile(const QString& path) {
  if (!panel_.MotionThresholdChecked()) return KeepOutcome::NotSplicing;
  if (!thisSpliceOpened_) {
    // This splice's file was never opened: a close would finalise another
    // splice's writer, and the move would keep a stale file under this
    // splice's name.
    panel_.MyMessageBox(
        QStringLiteral("Splice %1 not kept: its file %2 could not be opened").arg(MakeFleName(), state_.TempSplicePath));
    return KeepOutcome::Failed;
  }
  video_.AviCloseWrite();
  spliceWriterOpen_ = thisSpliceOpened_ = false;
  const platform::FileMoveResult moved = platform::MoveFileReplacing(state_.TempSplicePath, path);
  if (moved.ok) return KeepOutcome::Moved;
  panel_.MyMessageBox(QStringLiteral("Splice %1 not kept: %2").arg(MakeFleName(), moved.error));
  return KeepOutcome::Failed;
}

void MotionSplicer::FinishOnExit() {
  panel_.TriggerTimer().stop();
  // A splice still running ends here: kept when long enough, like any other.
  if (state_.SpliceActive) EndSplice();
  // A short splice (or one with splicing switched off) leaves its writer
  // open; finalise it so the temporary file is a readable video.
  if (spliceWriterOpen_) {
    video_.AviCloseWrite();
    spliceWriterOpen_ = false;
  }
}

void MotionSplicer::OnCheckMotionClicked() { panel_.ShowSplicingSwitched(panel_.MotionThresholdChecked()); }

void MotionSplicer::OnTriggerSliderClicked(std::int16_t motionDelta) {
  state_.TriggerLevel = panel_.TriggerSliderValue();
  DisplayMotion(motionDelta);
}

void MotionSplicer::OnDropSliderClicked() {
  const std::int16_t n = panel_.DropSliderValue();
  state_.DropValue = n;
  if (panel_.DropSecondsChecked())
    panel_.SetDropSecondsCaption(rules::DropSecondsCaption(n));
  else
    panel_.SetDropThresholdCaption(rules::DropThresholdCaption(n));
  panel_.Yield();
  panel_.RepaintWindow();
}

}  // namespace editor
