#pragma once
// What the motion splicer needs of the window: the "Video Splicer" frame's
// controls and the drop timer, the status bar, and the window's yield and
// repaint. The window implements it and runs the splicer's handlers on the
// frame's clicks; the splicer never touches a widget itself.

#include <QString>
#include <cstdint>

class QTimer;

namespace editor {

class SplicerPanel {
 public:
  virtual ~SplicerPanel() = default;

  // "Motion Threshold", the splicer's master switch.
  virtual bool MotionThresholdChecked() const = 0;
  virtual bool DropSecondsChecked() const = 0;    // "Drop n Seconds"
  virtual bool DropThresholdChecked() const = 0;  // "Drop on Theshold -n"
  virtual std::int16_t TriggerSliderValue() const = 0;
  virtual std::int16_t DropSliderValue() const = 0;
  virtual void SetDropSecondsCaption(const QString& caption) = 0;
  virtual void SetDropThresholdCaption(const QString& caption) = 0;
  virtual void SetMotionText(const QString& text) = 0;
  // "Motion Threshold" was switched: the trigger slider shows, the output
  // group is locked and the splicer group is usable exactly while on.
  virtual void ShowSplicingSwitched(bool on) = 0;

  // The splice folder box, read unchanged.
  virtual QString SpliceFolder() const = 0;
  // The list of kept splices.
  virtual void ListKeptSplice(const QString& name) = 0;
  virtual void ClearKeptSplices() = 0;

  // The one-shot drop timer; its timeout runs MotionSplicer::OnTriggerTimer.
  virtual QTimer& TriggerTimer() = 0;

  virtual void MyMessageBox(const QString& message) = 0;
  // Shows the text of the video control's LastError.
  virtual void ShowError() = 0;
  virtual void Yield() = 0;
  virtual void RepaintWindow() = 0;
};

}  // namespace editor
