#include "editor/shell/frame_coordinator.h"

#include <QScopedValueRollback>

#include "editor/analysis/frame_pipeline.h"
#include "editor/analysis/view_recorder.h"
#include "editor/shell/editor_panel.h"
#include "editor/snapshot/snapshot.h"
#include "editor/splicer/motion_splicer.h"

namespace editor {

void FrameCoordinator::SpoolLoad() {
  // A second click (or Enter) while this load yields would create a second
  // set of buffers and lose the first; it is dropped.
  if (closed_ || loading_) return;
  const QScopedValueRollback<bool> loading(loading_, true);
  player_.PrepareLoad();
  if (closed_) return;
  if (!player_.OpenSpool()) return;
  ++spool_;
  pendingSteps_.clear();
  snapshot_.UseOwnImage(player_.Images().snapshotOwn);
  recorder_.OpenAtSpoolLoad(player_.Images().Analysis());
  player_.FinishLoad();
  motionDelta_ = 0;
}

void FrameCoordinator::Play() {
  if (closed_) return;
  if (splicer_.RefusesPlay()) return;
  if (!player_.StartSource()) return;
  splicer_.PlaybackStarted();
  player_.EnterPlaying();
}

void FrameCoordinator::PauseResume() {
  if (!closed_) player_.PauseResume();
}

void FrameCoordinator::Next() { Step(FrameStep::Next); }
void FrameCoordinator::Back() { Step(FrameStep::Back); }

void FrameCoordinator::Step(FrameStep step) {
  if (closed_) return;
  if (analysing_) {
    // Moving the position under a running analysis would break it; the
    // click waits its turn instead of being lost.
    pendingSteps_.push_back(step);
    return;
  }
  RunStep(step);
  RunPendingSteps();
}

void FrameCoordinator::RunStep(FrameStep step) {
  if (!player_.MayStep()) return;
  if (step == FrameStep::Back) player_.StepBack();
  player_.ReadFrame();
  if (!player_.InFileMode()) return;
  player_.ShowFrameCounter();
  AnalyseFrame();
}

void FrameCoordinator::RunPendingSteps() {
  while (!closed_ && !analysing_ && !pendingSteps_.empty()) {
    const FrameStep step = pendingSteps_.front();
    pendingSteps_.pop_front();
    // A click the state no longer allows (a Stop or Resume came between) is
    // dropped, as a click on the disabled button would be.
    if (player_.StepEnabled(step)) RunStep(step);
  }
}

void FrameCoordinator::Tick() {
  if (closed_ || analysing_) return;
  player_.ReadFrame();
  if (!player_.InFileMode()) return;
  splicer_.WriteTickFrame(player_.Images().Image);
  player_.ShowFrameCounter();
  // After a Stop (or Rewind) clicked inside the analysis, playback is over
  // already: the end of the spool must not run Stop a second time.
  if (AnalyseFrame() && player_.Running() && player_.AtEnd()) Stop();
  RunPendingSteps();
}

void FrameCoordinator::Stop() {
  if (closed_) return;
  player_.StopTimer();
  recorder_.CloseAtStop();
  player_.StopSource();
}

void FrameCoordinator::RewindSpool() {
  if (!closed_) player_.RewindSpool();
}

void FrameCoordinator::SpoolUnload() {
  if (closed_) return;
  ++spool_;
  pendingSteps_.clear();
  player_.Unload();
  snapshot_.Forget();
  motionDelta_ = 0;
}

void FrameCoordinator::TriggerSliderClicked() {
  if (!closed_) splicer_.OnTriggerSliderClicked(motionDelta_);
}

void FrameCoordinator::Shutdown() {
  closed_ = true;
  ++spool_;
  pendingSteps_.clear();
}

bool FrameCoordinator::AnalyseFrame() {
  const QScopedValueRollback<bool> busy(analysing_, true);
  frameSpool_ = spool_;
  const Analysis analysis = pipeline_.AnalyseFrame(player_.Images().Analysis(), *this);
  if (!analysis.completed) return false;
  if (analysis.motionDelta) motionDelta_ = *analysis.motionDelta;
  splicer_.DisplayMotion(motionDelta_);
  return true;
}

bool FrameCoordinator::Yield() {
  services_.Yield();
  return !closed_ && frameSpool_ == spool_;
}

void FrameCoordinator::Repaint() { services_.RepaintViews(); }

std::int16_t FrameCoordinator::SliderValue(AnalysisSlider slider) { return panel_.SliderValue(slider); }

void FrameCoordinator::ViewReady(AnalysisView view, video::ImageHandle image, const QImage& picture) {
  panel_.ShowView(view, picture);
  recorder_.WriteRule(view, image);
}

}  // namespace editor
