#include "video/engine/opencv_image_tools.h"

namespace video::engine {

bool OpenCvImageTools::SobelFilter(ImageHandle, ImageHandle) { return false; }
bool OpenCvImageTools::TopologyImage(ImageHandle, ImageHandle, ImageHandle) { return false; }
bool OpenCvImageTools::MotionImage(ImageHandle, ImageHandle) { return false; }
bool OpenCvImageTools::ApplyThreshold(ImageHandle, std::int16_t, ImageHandle) { return false; }
bool OpenCvImageTools::BandFilter(ImageHandle, std::int16_t, std::int16_t, ImageHandle) { return false; }
void OpenCvImageTools::DrawText(ImageHandle, const QString&, std::int32_t, std::int32_t) {}
void OpenCvImageTools::SetTextStyle(ImageHandle, const QString&, std::int16_t, std::int16_t, std::int16_t,
                                    std::int16_t) {}
std::int32_t OpenCvImageTools::SumRect(ImageHandle, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
  return 0;
}

}  // namespace video::engine
