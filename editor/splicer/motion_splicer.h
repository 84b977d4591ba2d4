#pragma once
// The motion trigger, the two rules that end a splice, the drop timer, and
// the splice files in the splice folder.
//
// Wires the "Video Splicer" controls itself. The video control writes the
// splice frames (the playback tick does, while SpliceActive and "Motion
// Threshold" hold) into the temporary file opened here; a kept splice is
// closed, moved to "KQZT_<start frame>.avi" in the splice folder and listed.

#include <QString>

#include "editor/shell/editor_context.h"

namespace editor {

class MotionSplicer {
 public:
  explicit MotionSplicer(EditorContext& ctx);

  // End of every analysed frame, and after a click on the trigger slider:
  // the drop-on-threshold end, the motion text, the start of a splice.
  void DisplayMotion();
  // The window is closing: a splice still running is ended (kept when long
  // enough) and a splice writer still open is finalised.
  void FinishOnExit();

  // Records the end of the running splice; a splice of at least 4 frames is
  // closed, moved into the splice folder and listed.
  void CloseSplice();
  // Opens the temporary splice file for a splice that just started.
  void OpenDropTempFile();
  // "KQZT_" + SpliceStartFrame + ".avi".
  QString MakeFleName() const;

  enum class KeepOutcome { Moved, NotSplicing, Failed };
  // Closes the splice writer and moves the temporary file onto path. With
  // "Motion Threshold" unchecked nothing is closed or moved. Failed (with a
  // message naming the splice) when this splice's file was never opened or
  // the move failed; the temporary file then stays where it is.
  KeepOutcome CopyOpenDropTempFile(const QString& path);

 private:
  bool MotionThresholdOn() const;
  void StartSplice();
  void EndSplice();
  void OnTriggerTimer();
  void OnCheckMotionClicked();
  void OnSliderTriggerClicked();
  void OnSliderDropClicked();
  void PickSpliceFolder();

  EditorContext& ctx_;
  // True from a successful AviOpenWrite of the temporary file until its
  // AviCloseWrite; a short splice leaves it open until the next start.
  bool spliceWriterOpen_ = false;
  // True when the running (or last) splice's own start opened its file.
  bool thisSpliceOpened_ = false;
};

}  // namespace editor
