#pragma once
// What the frame analysis needs of the rest of the editor while it works:
// the window's yields and repaints, the three sliders of the "Video Views"
// frame, and somewhere to hand each finished view. The frame coordinator
// implements it; the analysis never sees a widget.
//
// All calls on the GUI thread, from inside FramePipeline::AnalyseFrame.

#include <QImage>
#include <cstdint>

#include "editor/analysis/analysis_images.h"

namespace editor {

enum class AnalysisSlider { TopologyLow, TopologyHigh, ThresholdLevel };

class AnalysisPort {
 public:
  virtual ~AnalysisPort() = default;

  // Lets all pending window events run. False when the frame was given up
  // meanwhile (the spool was unloaded or loaded again, or the window closed):
  // the analysis then stops before it touches another handle.
  virtual bool Yield() = 0;
  // Brings the window's picture up to date with the views shown so far.
  virtual void Repaint() = 0;
  // The slider's current value (each is read when the stage needs it).
  virtual std::int16_t SliderValue(AnalysisSlider slider) = 0;
  // A stage succeeded: its view is shown as picture and then recorded from
  // image (the view-recording write rule runs here, right after the show).
  virtual void ViewReady(AnalysisView view, video::ImageHandle image, const QImage& picture) = 0;
};

}  // namespace editor
