/*
 * Opens, feeds and closes the output file, each step only when armed; each shown view is written
 * as two equal frames, so 100 analysed frames give 200 recorded ones.
 */
#include "editor/analysis/view_recorder.h"

namespace editor {

void ViewRecorder::OpenAtSpoolLoad(const AnalysisImages& images) {
  const QString name = panel_.OutputFileName();
  if (name.isEmpty() || !armed_) return;
  for (AnalysisView view : kAnalysisViews)
    if (panel_.ViewChecked(view)) video_.AviOpenWrite(panel_.OutputFileName(), images.ViewImage(view), false);
}

void ViewRecorder::WriteRule(AnalysisView view, video::ImageHandle viewImage) {
  if (!panel_.ViewChecked(view) || !armed_) return;
  video_.AviWriteFrame(viewImage);
  video_.AviWriteFrame(viewImage);
}

void ViewRecorder::CloseAtStop() {
  if (armed_) video_.AviCloseWrite();
}

}  // namespace editor
