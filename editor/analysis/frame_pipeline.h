#pragma once
// The per-frame analysis: grey grab, then the Motion, Edge Filter, Topology
// and Threshold stages, each shown (and recorded) through the port as soon
// as it succeeds, with a yield, repaint, yield between stages.
//
// Runs on the GUI thread. It keeps no state between frames: the motion delta
// it measures comes back in the result, and the images belong to the caller.

#include <cstdint>
#include <optional>

#include "editor/analysis/analysis_images.h"
#include "editor/analysis/analysis_port.h"
#include "video/image_tools.h"
#include "video/video_control.h"

namespace editor {

struct Analysis {
  // False when a yield gave the frame up: the rest of it did not run.
  bool completed = false;
  // The motion delta of this frame (0..4634); empty when the Motion stage
  // failed, so the previous delta still holds.
  std::optional<std::int16_t> motionDelta;
};

class FramePipeline {
 public:
  FramePipeline(video::VideoControl& video, video::ImageTools& tools) : video_(video), tools_(tools) {}

  // Analyses the frame at the video control's current position. A false
  // tool result ends only its own stage (its view keeps its last picture).
  Analysis AnalyseFrame(const AnalysisImages& images, AnalysisPort& port);

 private:
  std::optional<std::int16_t> MotionStage(const AnalysisImages& im, AnalysisPort& port);
  void EdgeStage(const AnalysisImages& im, AnalysisPort& port);
  void TopologyStage(const AnalysisImages& im, AnalysisPort& port);
  void ThresholdStage(const AnalysisImages& im, AnalysisPort& port);
  void Show(AnalysisView view, video::ImageHandle image, AnalysisPort& port);

  video::VideoControl& video_;
  video::ImageTools& tools_;
};

}  // namespace editor
