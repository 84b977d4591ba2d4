/*
 * Builds the video control and the image tools that share its image store.
 */
#include "video/engine/engine_factory.h"

#include "video/engine/opencv_image_tools.h"
#include "video/engine/video_engine.h"

namespace video::engine {

VideoEngineParts CreateVideoEngine(const VideoEngineOptions& options) {
  auto engine = std::make_unique<VideoEngine>();
  if (!options.startupFile.isEmpty()) engine->SetStartupFile(options.startupFile);
  // Needs `engine` before the move below leaves it null; the engine object itself stays where it
  // is.
  auto tools = std::make_unique<OpenCvImageTools>(engine->Images());
  VideoEngineParts parts;
  parts.control = std::move(engine);
  parts.tools = std::move(tools);
  return parts;
}

}  // namespace video::engine
