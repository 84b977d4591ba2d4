#pragma once
// The image tools on OpenCV matrices, working on the engine's image buffers.
//
// What each tool computes (the interface leaves it open):
// - Images: every filter reads and writes 8-bit grey images only. A colour
//   image given to a filter is refused (false): the filters are defined on
//   grey levels, and converting silently would hide a caller that passed the
//   wrong buffer. Source and destination must have the same size. The same
//   handle may be given as source and destination.
// - SobelFilter: |Gx| + |Gy| of the 3 x 3 Sobel kernels, saturated at 255;
//   pixels beyond the image edge repeat the edge pixel, so a flat image gives
//   0 everywhere, borders included.
// - TopologyImage: the grey level where the Sobel magnitude is at least
//   kStructureLevel, 0 elsewhere. Grey levels read as heights and the edges
//   as slopes, so the result is a relief of lines at their heights; a band
//   filter afterwards keeps the lines between two heights.
// - MotionImage: |source - previous source| per pixel; the tools keep their
//   own copy of the previous source, and forget it when the store's frames
//   stop following on (ImageStore::BreakContinuity): the first frame after a
//   load, rewind or step back shows no motion.
// - ApplyThreshold: 255 where source > level (strictly), else 0; a level
//   below 0 gives all 255, a level of 255 or more all 0.
// - BandFilter: the source where low <= value <= high, else 0; the band is
//   taken as given, so low > high gives an all-black image.
// - SumRect: plain (not squared) pixel values; a colour image sums all three
//   channels.
// - SetTextStyle / DrawText: drawn by PaintText (text_painter.h): size in
//   points of a 72-dpi image (one point per pixel), components red, green,
//   blue clamped to 0..255 (grey images take the luma), (x, y) the top-left
//   corner of the line box. Sizes are clamped to 1..2048.
//
// Per-frame cost: scratch rows, the previous motion frame and the in-place
// copy are members that keep their memory while image sizes stay the same,
// so a steady stream of frames allocates nothing.

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "video/engine/image_store.h"
#include "video/engine/text_painter.h"
#include "video/image_tools.h"

namespace video::engine {

class OpenCvImageTools : public ImageTools {
 public:
  // Sobel magnitude from which TopologyImage counts a pixel as structure.
  static constexpr int kStructureLevel = 32;

  // The store must outlive the tools.
  explicit OpenCvImageTools(ImageStore& images) : images_(images) {}

  bool SobelFilter(ImageHandle source, ImageHandle destination) override;
  bool TopologyImage(ImageHandle grey, ImageHandle sobel, ImageHandle destination) override;
  bool MotionImage(ImageHandle source, ImageHandle destination) override;
  bool ApplyThreshold(ImageHandle source, std::int16_t level, ImageHandle destination) override;
  bool BandFilter(ImageHandle source, std::int16_t low, std::int16_t high, ImageHandle destination) override;
  void DrawText(ImageHandle image, const QString& text, std::int32_t x, std::int32_t y) override;
  void SetTextStyle(ImageHandle image, const QString& fontName, std::int16_t size, std::int16_t component1,
                    std::int16_t component2, std::int16_t component3) override;
  std::int32_t SumRect(ImageHandle image, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height) override;

 private:
  // The grey matrix of a live grey image; nullptr otherwise.
  cv::Mat* Grey(ImageHandle image);

  ImageStore& images_;
  cv::Mat previousMotionSource_;  // empty until the first MotionImage
  std::uint64_t motionContinuity_ = 0;  // the store's stretch it belongs to
  cv::Mat sobelInPlaceCopy_;      // source copy when Sobel writes over its input
  TextFontCache textFonts_;
};

}  // namespace video::engine
