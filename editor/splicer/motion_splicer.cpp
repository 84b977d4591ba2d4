#include "editor/splicer/motion_splicer.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include "editor/shell/editor_widgets.h"
#include "editor/splicer/slider_clicks.h"
#include "editor/splicer/splice_rules.h"
#include "platform/file_move.h"

namespace editor {

namespace {
constexpr int kMsPerSecond = 1000;
}  // namespace

MotionSplicer::MotionSplicer(EditorContext& ctx) : ctx_(ctx) {
  auto& w = ctx_.w;
  w.TriggerTimer->setSingleShot(true);
  QObject::connect(w.TriggerTimer, &QTimer::timeout, w.TriggerTimer, [this] { OnTriggerTimer(); });
  QObject::connect(w.CheckMotion, &QCheckBox::clicked, w.CheckMotion, [this] { OnCheckMotionClicked(); });
  QObject::connect(w.CheckDrop2sec, &QCheckBox::clicked, w.CheckDrop2sec,
                   [this] { ctx_.w.CheckDropThreshold->setChecked(false); });
  QObject::connect(w.CheckDropThreshold, &QCheckBox::clicked, w.CheckDropThreshold,
                   [this] { ctx_.w.CheckDrop2sec->setChecked(false); });
  QObject::connect(new SliderClicks(w.SliderTrigger), &SliderClicks::clicked, w.SliderTrigger,
                   [this] { OnSliderTriggerClicked(); });
  QObject::connect(new SliderClicks(w.SliderDrop), &SliderClicks::clicked, w.SliderDrop,
                   [this] { OnSliderDropClicked(); });
  QObject::connect(w.Command1, &QPushButton::clicked, w.Command1, [this] { PickSpliceFolder(); });
}

bool MotionSplicer::MotionThresholdOn() const { return ctx_.w.CheckMotion->isChecked(); }

void MotionSplicer::DisplayMotion() {
  auto& s = ctx_.state;
  if (ctx_.w.CheckDropThreshold->isChecked() && s.SpliceActive &&
      rules::EndsOnThreshold(s.MotionDelta, s.TriggerLevel, s.DropValue)) {
    // A drop timer left from a drop-seconds start must not close this splice
    // a second time, nor block the next start.
    ctx_.w.TriggerTimer->stop();
    EndSplice();
  }

  if (MotionThresholdOn()) s.TriggerLevel = static_cast<std::int16_t>(ctx_.w.SliderTrigger->value());
  ctx_.w.MotionDisplay->setText(rules::MotionText(MotionThresholdOn(), s.MotionDelta, s.TriggerLevel));

  if (rules::StartsSplice(s.MotionDelta, s.TriggerLevel, MotionThresholdOn(), ctx_.w.TriggerTimer->isActive(),
                          s.SpliceActive))
    StartSplice();
}

void MotionSplicer::StartSplice() {
  auto& s = ctx_.state;
  s.SpliceActive = true;
  // 32-bit, so spools past frame 32767 splice under their true start frame.
  s.SpliceStartFrame = ctx_.video.CurrentFrame();
  OpenDropTempFile();
  if (ctx_.w.CheckDrop2sec->isChecked()) {
    ctx_.w.TriggerTimer->setInterval(s.DropValue * kMsPerSecond);
    ctx_.w.TriggerTimer->start();
  }
  if (ctx_.w.CheckDropThreshold->isChecked()) ctx_.w.TriggerTimer->stop();
}

void MotionSplicer::EndSplice() {
  CloseSplice();
  ctx_.state.SpliceActive = false;
}

void MotionSplicer::OnTriggerTimer() {
  ctx_.w.TriggerTimer->stop();
  // The threshold rule may have ended this splice already: closing it again
  // would list it twice and move a file that is no longer there.
  if (!ctx_.state.SpliceActive) return;
  EndSplice();
}

void MotionSplicer::CloseSplice() {
  auto& s = ctx_.state;
  s.SpliceEndFrame = ctx_.video.CurrentFrame();
  s.SpliceLength = s.SpliceEndFrame - s.SpliceStartFrame;
  if (!rules::IsKept(s.SpliceLength)) return;
  const QString name = MakeFleName();
  const QString path = ctx_.w.txtSpliceDir->text() + "/" + name;
  // Only a file that really reached the splice folder is listed as kept.
  if (CopyOpenDropTempFile(path) == KeepOutcome::Moved) ctx_.w.List1->addItem(name);
}

void MotionSplicer::OpenDropTempFile() {
  auto& s = ctx_.state;
  s.TempSplicePath = ctx_.w.txtSpliceDir->text() + "/" + rules::kTempSpliceName;
  thisSpliceOpened_ = false;
  if (!ctx_.video.StartSource()) {
    ctx_.messages.ShowError();
    return;
  }
  if (!MotionThresholdOn()) return;
  // Finalises a writer a short splice left open, so its frames never reach
  // the next kept splice; the open below then replaces the temporary file.
  ctx_.video.Member28();
  spliceWriterOpen_ = false;
  ctx_.video.AviFrameRate(rules::kSpliceFramesPerSecond);
  const video::ImageHandle shape = ctx_.video.CreateImage();
  spliceWriterOpen_ = thisSpliceOpened_ = ctx_.video.AviOpenWrite(s.TempSplicePath, shape, false);
  // The writer takes its frame size at open time and keeps no reference to
  // the image, so it is released here instead of leaking one per splice.
  if (shape != 0) ctx_.video.ReleaseImage(shape);
}

QString MotionSplicer::MakeFleName() const { return rules::SpliceFileName(ctx_.state.SpliceStartFrame); }

MotionSplicer::KeepOutcome MotionSplicer::CopyOpenDropTempFile(const QString& path) {
  if (!MotionThresholdOn()) return KeepOutcome::NotSplicing;
  if (!thisSpliceOpened_) {
    // This splice's file was never opened: a close would finalise another
    // writer (the output file or an older splice's), and the move would keep
    // a stale file under this splice's name.
    ctx_.messages.MyMessageBox(QStringLiteral("Splice %1 not kept: its file %2 could not be opened")
                                   .arg(MakeFleName(), ctx_.state.TempSplicePath));
    return KeepOutcome::Failed;
  }
  ctx_.video.AviCloseWrite();
  spliceWriterOpen_ = thisSpliceOpened_ = false;
  const platform::FileMoveResult moved = platform::MoveFileReplacing(ctx_.state.TempSplicePath, path);
  if (moved.ok) return KeepOutcome::Moved;
  ctx_.messages.MyMessageBox(QStringLiteral("Splice %1 not kept: %2").arg(MakeFleName(), moved.error));
  return KeepOutcome::Failed;
}

void MotionSplicer::FinishOnExit() {
  ctx_.w.TriggerTimer->stop();
  // A splice still running ends here: kept when long enough, like any other.
  if (ctx_.state.SpliceActive) EndSplice();
  // A short splice (or one with splicing switched off) leaves its writer
  // open; finalise it so the temporary file is a readable video.
  if (spliceWriterOpen_) {
    ctx_.video.AviCloseWrite();
    spliceWriterOpen_ = false;
  }
}

void MotionSplicer::OnCheckMotionClicked() {
  const bool on = MotionThresholdOn();
  ctx_.w.SliderTrigger->setVisible(on);
  ctx_.groups.SetUpOutput(!on);
  ctx_.groups.SetUpSplicer(on);
  // The splicer group holds this box too; left disabled after an uncheck,
  // splicing could never be switched on again.
  ctx_.w.CheckMotion->setEnabled(true);
}

void MotionSplicer::OnSliderTriggerClicked() {
  ctx_.state.TriggerLevel = static_cast<std::int16_t>(ctx_.w.SliderTrigger->value());
  DisplayMotion();
}

void MotionSplicer::OnSliderDropClicked() {
  const auto n = static_cast<std::int16_t>(ctx_.w.SliderDrop->value());
  ctx_.state.DropValue = n;
  if (ctx_.w.CheckDrop2sec->isChecked())
    ctx_.w.CheckDrop2sec->setText(rules::DropSecondsCaption(n));
  else
    ctx_.w.CheckDropThreshold->setText(rules::DropThresholdCaption(n));
  ctx_.Yield();
  ctx_.Repaint();
}

void MotionSplicer::PickSpliceFolder() {
  // A cancelled browser answers empty, which clears the folder.
  ctx_.w.txtSpliceDir->setText(ctx_.dialogs.BrowseFolder(ctx_.w.window).trimmed());
}

}  // namespace editor
