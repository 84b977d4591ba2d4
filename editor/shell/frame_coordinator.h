#pragma once
// The frame coordinator: every spool event of the editor runs through it, and
// it drives one frame through its subsystems, in this order: the player
// reads and shows the frame; the splicer writes it into a running splice
// (playback ticks only); the player rebuilds the counter; the pipeline
// analyses it, handing each view to the window and then to the view
// recording; the splicer runs its trigger on the frame's motion delta.
//
// It is also the one place that guards against re-entry, since the analysis
// and Spool Load yield to the event loop:
//  - a tick that falls due while a frame is analysed is dropped (the timer
//    fires again);
//  - a Next or Back clicked while a frame is analysed runs after it, in the
//    order of the clicks, as long as its button is still enabled then;
//  - a second Spool Load while one yields is dropped;
//  - a Spool Load or Unload, or the window closing, inside an analysis
//    gives that frame up at its next yield, before it touches a buffer;
//  - after the window closed no handler runs.
//
// The motion delta of the last analysed frame lives here: set by each
// analysis whose Motion stage succeeded, 0 at Spool Load and Unload.

#include <cstdint>
#include <deque>

#include "editor/analysis/analysis_port.h"
#include "editor/shell/spool_player.h"
#include "editor/shell/window_services.h"

namespace editor {

class EditorPanel;
class FramePipeline;
class MotionSplicer;
class Snapshot;
class ViewRecorder;

class FrameCoordinator : public AnalysisPort {
 public:
  FrameCoordinator(SpoolPlayer& player, FramePipeline& pipeline, MotionSplicer& splicer, ViewRecorder& recorder,
                   Snapshot& snapshot, EditorPanel& panel, WindowServices& services)
      : player_(player),
        pipeline_(pipeline),
        splicer_(splicer),
        recorder_(recorder),
        snapshot_(snapshot),
        panel_(panel),
        services_(services) {}

  // The spool player's handlers and the playback tick.
  void SpoolLoad();
  void Play();
  void PauseResume();
  void Next();
  void Back();
  void Stop();
  void RewindSpool();
  void SpoolUnload();
  void Tick();
  // A click on the trigger slider: the splicer's trigger with this delta.
  void TriggerSliderClicked();
  // The window is closing: no handler runs any more, and an analysis still
  // yielding stops at its next step.
  void Shutdown();

  // Analyses the frame at the current position and runs the splice trigger;
  // false when the frame was given up (see above). Ticks and steps use it.
  bool AnalyseFrame();

  std::int16_t MotionDelta() const { return motionDelta_; }
  bool Analysing() const { return analysing_; }

  // AnalysisPort.
  bool Yield() override;
  void Repaint() override;
  std::int16_t SliderValue(AnalysisSlider slider) override;
  void ViewReady(AnalysisView view, video::ImageHandle image, const QImage& picture) override;

 private:
  void Step(FrameStep step);
  void RunStep(FrameStep step);
  void RunPendingSteps();

  SpoolPlayer& player_;
  FramePipeline& pipeline_;
  MotionSplicer& splicer_;
  ViewRecorder& recorder_;
  Snapshot& snapshot_;
  EditorPanel& panel_;
  WindowServices& services_;

  std::int16_t motionDelta_ = 0;  // 0..4634
  // Moves on at every Spool Load and Unload and when the window closes; a
  // frame whose spool it no longer names is given up.
  std::uint64_t spool_ = 0;
  std::uint64_t frameSpool_ = 0;
  bool analysing_ = false;
  bool loading_ = false;
  bool closed_ = false;
  std::deque<FrameStep> pendingSteps_;
};

}  // namespace editor
