#pragma once
// The editor's eight image buffers. The spool player owns them from Spool
// Load to Spool Unload; the other subsystems get the handles they use and
// never release them.

#include "editor/analysis/analysis_images.h"
#include "video/video_control.h"

namespace editor {

struct ImageHandles {
  video::ImageHandle Image = 0;  // current colour frame
  video::ImageHandle GreyImage = 0;
  video::ImageHandle SobelFilterImage = 0;
  video::ImageHandle result_image1 = 0;  // Motion view
  video::ImageHandle result_image2 = 0;  // Edge Filter view
  video::ImageHandle result_image3 = 0;  // Topology view
  video::ImageHandle result_image4 = 0;  // Threshold view (and scratch of the Topology stage)
  video::ImageHandle snapshotOwn = 0;    // the snapshot's own image, made for snapshot_image

  AnalysisImages Analysis() const {
    return {GreyImage, SobelFilterImage, result_image1, result_image2, result_image3, result_image4};
  }
};

}  // namespace editor
