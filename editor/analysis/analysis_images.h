#pragma once
// The four analysis views and the image buffers the analysis works on.
// The handles belong to the spool player (created at Spool Load, released
// at Spool Unload); the analysis and the view recording only use them.

#include <array>

#include "video/video_control.h"

namespace editor {

enum class AnalysisView { Motion, EdgeFilter, Topology, Threshold };

inline constexpr std::array<AnalysisView, 4> kAnalysisViews = {AnalysisView::Motion, AnalysisView::EdgeFilter,
                                                               AnalysisView::Topology, AnalysisView::Threshold};

struct AnalysisImages {
  video::ImageHandle GreyImage = 0;         // the current frame, input of every stage
  video::ImageHandle SobelFilterImage = 0;  // Sobel result of stage 2, input of stage 3
  video::ImageHandle result_image1 = 0;     // Motion view
  video::ImageHandle result_image2 = 0;     // Edge Filter view
  video::ImageHandle result_image3 = 0;     // Topology view
  video::ImageHandle result_image4 = 0;     // Threshold view (and scratch of the Topology stage)

  video::ImageHandle ViewImage(AnalysisView view) const {
    switch (view) {
      case AnalysisView::Motion:
        return result_image1;
      case AnalysisView::EdgeFilter:
        return result_image2;
      case AnalysisView::Topology:
        return result_image3;
      case AnalysisView::Threshold:
        return result_image4;
    }
    return 0;
  }
};

}  // namespace editor
