#pragma once
// The spool player: loads a spool and creates the editor's eight image
// buffers, plays it one frame per CaptureTimer tick, pauses and resumes,
// steps one frame forward or back while paused, stops, rewinds, and unloads
// the spool again. Its state is what the buttons, the timer and the Pause
// caption show.
//
// Ownership: the player owns the image handles in EditorState::images from
// Spool Load to Spool Unload; the other subsystems use them and never
// release them. Every handle is released once, at Spool Unload.
//
// Re-entry: the analysis yields to the event loop, so a tick, Next or Back can
// fall due while another one is inside its analysis. Such a late one is
// dropped (the 44 ms timer fires again); Stop and Spool Unload may run inside
// an analysis, and the player then leaves the old spool's handles alone.

#include <QObject>
#include <cstdint>

#include "editor/shell/editor_context.h"

namespace editor {

class FramePipeline;
class ViewRecorder;

class SpoolPlayer : public QObject {
  Q_OBJECT
 public:
  static constexpr int kPlaybackIntervalMs = 44;

  // Wires the player's buttons and CaptureTimer; all widgets must exist.
  SpoolPlayer(EditorContext& ctx, FramePipeline& pipeline, ViewRecorder& recorder);

  // Handlers, run by the buttons and the timer (public for the window's use).
  void SpoolLoad();
  void Play();
  void PauseResume();
  void Next();
  void Back();
  void Stop();
  void RewindSpool();
  void SpoolUnload();
  void Tick();

  // The window is closing: no handler of the player runs any more.
  void Shutdown();

  // True while a tick, Next or Back is inside its analysis.
  bool Analysing() const { return analysing_; }

 private:
  enum class Step { Next, Back };
  void StepFrame(Step step);
  void CaptureAndDisplay();
  void ShowFrameCounter();
  // Runs AnalyseFrame unless another analysis is under way; false if the
  // spool was loaded, unloaded or the window closed meanwhile.
  bool AnalyseCurrentFrame();
  bool InFileMode() const;

  EditorContext& ctx_;
  FramePipeline& pipeline_;
  ViewRecorder& recorder_;
  bool analysing_ = false;
  bool loading_ = false;
  bool shutDown_ = false;
};

}  // namespace editor
