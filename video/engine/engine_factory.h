#pragma once
// The engine as the programs' main() sees it: the two interfaces and nothing
// of what is inside. The engine's other headers show OpenCV matrices and
// FFmpeg handles; they are for the engine itself, its tests and tools that
// reach inside on purpose (which then link ordvane_video_internals).

#include <QString>
#include <memory>

#include "video/image_tools.h"
#include "video/video_control.h"

namespace video::engine {

struct VideoEngineOptions {
  // A file that the first Init in file mode opens without asking; empty asks.
  QString startupFile;
};

// The real video control and the image tools that work on its images.
// Members are destroyed in reverse order, so the tools go before the control
// they read from; the control's destructor finalises every open writer.
struct VideoEngineParts {
  std::unique_ptr<VideoControl> control;
  std::unique_ptr<ImageTools> tools;
};

VideoEngineParts CreateVideoEngine(const VideoEngineOptions& options = {});

}  // namespace video::engine
