#pragma once
// Recording one analysis view into the output file named in the output row.
//
// The recorder owns its file from open to close: it is opened only at Spool
// Load (for the checked view, when a name is given and the output is armed),
// written right after each shown view, and closed at Stop. Every writing
// call it makes names a grey view image, so the video control routes it to
// the grey writer and never to a splice file (see video_control.h).

#include "editor/analysis/analysis_images.h"
#include "editor/analysis/output_panel.h"
#include "video/video_control.h"

namespace editor {

class ViewRecorder {
 public:
  ViewRecorder(video::VideoControl& video, OutputPanel& panel) : video_(video), panel_(panel) {}

  // Any change of the output name, whatever the new text: arms the output
  // for the rest of the run.
  void Arm() { armed_ = true; }
  bool Armed() const { return armed_; }

  // Spool Load, after the image handles exist.
  void OpenAtSpoolLoad(const AnalysisImages& images);
  // Right after the analysis showed a view: its frame is written twice when
  // its box is checked and the output is armed.
  void WriteRule(AnalysisView view, video::ImageHandle viewImage);
  // Stop: closes the output file when armed.
  void CloseAtStop();

 private:
  video::VideoControl& video_;
  OutputPanel& panel_;
  bool armed_ = false;
};

}  // namespace editor
