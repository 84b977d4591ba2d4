#pragma once
// The per-frame analysis: grey grab, Motion, Edge Filter, Topology and
// Threshold stages, then the splice trigger.
//
// Runs on the GUI thread and yields to the event loop between its stages, so
// clicks and timer ticks are handled while a frame is half analysed. The
// image handles are read from the shared state at each use; the player owns
// them.

#include "editor/shell/editor_context.h"

class QCheckBox;
class QSlider;

namespace editor {

class ImageBox;
class MotionSplicer;
class ViewRecorder;

class FramePipeline {
 public:
  FramePipeline(EditorContext& ctx, ViewRecorder& recorder, MotionSplicer& splicer);

  // Analyses the frame at the video control's current position: shows the
  // four views, updates MotionDelta, records the chosen view, and ends with
  // the splice trigger. Stops early, touching no handle, when a Spool Load
  // or Spool Unload happened while it yielded.
  void AnalyseFrame();
  // True while an AnalyseFrame is under way (it yields between stages).
  bool Running() const { return running_; }

 private:
  // Lets pending events run; false when the spool changed meanwhile.
  bool YieldKeeps(std::uint32_t generation);
  // Yield, repaint, yield; false when the spool changed meanwhile.
  bool PauseBetweenStages(std::uint32_t generation);
  void Show(ImageBox* box, video::ImageHandle image, QCheckBox* recordBox);

  void MotionStage();
  void EdgeStage();
  void TopologyStage();
  void ThresholdStage();

  EditorContext& ctx_;
  ViewRecorder& recorder_;
  MotionSplicer& splicer_;
  bool running_ = false;
};

}  // namespace editor
