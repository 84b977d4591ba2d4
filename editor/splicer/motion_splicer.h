#pragma once
// The motion trigger, the two rules that end a splice, the drop timer, and
// the splice files in the splice folder.
//
// The splicer owns its decision and its file: it opens the temporary splice
// file at a start, writes the playback tick's colour frame into it while a
// splice runs, and closes, moves ("KQZT_<start frame>.avi" in the splice
// folder) and lists a kept splice. Every writing call it makes names a
// colour image, so the video control routes it to the colour writer and
// never to the view recording (see video_control.h).

#include <QString>

#include "editor/splicer/splice_state.h"
#include "editor/splicer/splicer_panel.h"
#include "video/video_control.h"

namespace editor {

class MotionSplicer {
 public:
  MotionSplicer(video::VideoControl& video, SplicerPanel& panel);

  // End of every analysed frame, with that frame's motion delta: the
  // drop-on-threshold end, the motion text, the start of a splice.
  void DisplayMotion(std::int16_t motionDelta);
  // The playback tick, after its frame was read: while a splice runs and
  // "Motion Threshold" is checked, the colour frame is written twice (with
  // Member90 between the writes), whether or not the read succeeded.
  void WriteTickFrame(video::ImageHandle colourImage);
  // Play asks first: with "Motion Threshold" checked and no splice folder,
  // playback is refused with a message.
  bool RefusesPlay();
  // Playback started: the list of kept splices begins afresh.
  void PlaybackStarted();
  // The window is closing: a splice still running is ended (kept when long
  // enough) and a splice writer still open is finalised.
  void FinishOnExit();

  // Handlers of the frame's controls, run by the window.
  void OnCheckMotionClicked();
  void OnTriggerSliderClicked(std::int16_t motionDelta);
  void OnDropSliderClicked();
  void OnTriggerTimer();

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

  // The splice values; tests may set up a running splice through it.
  SpliceState& State() { return state_; }
  const SpliceState& State() const { return state_; }

 private:
  void StartSplice();
  void EndSplice();

  video::VideoControl& video_;
  SplicerPanel& panel_;
  SpliceState state_;
  // True from a successful AviOpenWrite of the temporary file until its
  // AviCloseWrite; a short splice leaves it open until the next start.
  bool spliceWriterOpen_ = false;
  // True when the running (or last) splice's own start opened its file.
  bool thisSpliceOpened_ = false;
};

}  // namespace editor
