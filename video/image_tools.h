#pragma once
// The image tools as the editor sees them: filters over images that the video
// control holds, named by handle. Every tool that writes an image answers
// false, and writes nothing, for handle 0, a released handle, or images whose
// sizes do not match; the handles themselves are never changed. The filters
// (members 1, 2, 3, 5, 6) work on grey images: a colour image is refused.
// Called on the GUI thread.

#include <QString>
#include <cstdint>

#include "video/video_control.h"

namespace video {

class ImageTools {
 public:
  virtual ~ImageTools() = default;

  // 1: destination := 3 x 3 Sobel gradient magnitude |Gx| + |Gy| of the grey
  // source, saturated to 8 bits.
  virtual bool SobelFilter(ImageHandle source, ImageHandle destination) = 0;
  // 2: destination := topology image made from a grey image and its Sobel
  // image: the grey level where the edges are strong, 0 on flat ground.
  virtual bool TopologyImage(ImageHandle grey, ImageHandle sobel, ImageHandle destination) = 0;
  // 3: destination := |source - the source given to this member the time before|;
  // the first call after the tools are created (or sizes change) gives an
  // all-black image.
  virtual bool MotionImage(ImageHandle source, ImageHandle destination) = 0;
  // 5: destination := 255 where source > level (strictly), else 0.
  virtual bool ApplyThreshold(ImageHandle source, std::int16_t level, ImageHandle destination) = 0;
  // 6: destination := source where low <= value <= high, else 0;
  // low 0 and high 255 keep the whole range.
  virtual bool BandFilter(ImageHandle source, std::int16_t low, std::int16_t high, ImageHandle destination) = 0;
  // 7: draws text in the image's current style, (x, y) the top left of the
  // text's line box (the font's ascent starts at row y); clipped at the edges.
  virtual void DrawText(ImageHandle image, const QString& text, std::int32_t x, std::int32_t y) = 0;
  // 9: style of later DrawText calls on that image: font family, size in
  // points of a 72-dpi image (one point is one pixel), colour components
  // (red, green, blue; 0..255); grey images take the colour's luma.
  virtual void SetTextStyle(ImageHandle image, const QString& fontName, std::int16_t size,
                            std::int16_t component1, std::int16_t component2, std::int16_t component3) = 0;
  // 12: sum of the pixel values in the rectangle (clipped to the image), in
  // 64 bits, clamped to 0 .. 2^31 - 1; 0 for a bad handle.
  virtual std::int32_t SumRect(ImageHandle image, std::int32_t x, std::int32_t y,
                               std::int32_t width, std::int32_t height) = 0;
};

}  // namespace video
