#pragma once
// The image tools on OpenCV, working on the engine's image buffers.

#include "video/engine/image_store.h"
#include "video/image_tools.h"

namespace video::engine {

class OpenCvImageTools : public ImageTools {
 public:
  explicit OpenCvImageTools(ImageStore& images) : images_(images) {}

  bool SobelFilter(ImageHandle source, ImageHandle destination) override;
  bool TopologyImage(ImageHandle grey, ImageHandle sobel, ImageHandle destination) override;
  bool MotionImage(ImageHandle source, ImageHandle destination) override;
  bool ApplyThreshold(ImageHandle source, std::int16_t level, ImageHandle destination) override;
  bool BandFilter(ImageHandle source, std::int16_t low, std::int16_t high, ImageHandle destination) override;
  void DrawText(ImageHandle image, const QString& text, std::int32_t x, std::int32_t y) override;
  void SetTextStyle(ImageHandle image, const QString& fontName, std::int16_t size,
                    std::int16_t component1, std::int16_t component2, std::int16_t component3) override;
  std::int32_t SumRect(ImageHandle image, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height) override;

 private:
  ImageStore& images_;
};

}  // namespace video::engine
