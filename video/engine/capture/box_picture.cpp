/*
 * Letterboxes a decoded frame: the fitted size is worked out first, then the scaler writes
 * straight into the middle of an image already filled black.
 */
#include "video/engine/capture/box_picture.h"

#include <algorithm>

namespace video::engine::capture {

QImage BoxPicture(const AVFrame& frame, QSize box, ScalerCache& scaler) {
  if (frame.width <= 0 || frame.height <= 0 || box.isEmpty()) return {};
  const QSize fitted = QSize(frame.width, frame.height).scaled(box, Qt::KeepAspectRatio);
  // Both sides are cut to even numbers, 2 at least: a 1366x768 frame in a 320x240 box fits as
  // 320x179, is drawn 320x178 and gets top = 31.
  const int width = std::max(2, fitted.width() & ~1);
  const int height = std::max(2, fitted.height() & ~1);
  SwsContext* context = scaler.For(frame, width, height, AV_PIX_FMT_BGRA, ColourRange::Full);
  if (!context) return {};
  QImage picture(box, QImage::Format_RGB32);
  picture.fill(Qt::black);
  const int left = (box.width() - width) / 2;
  const int top = (box.height() - height) / 2;
  // BGRA in memory is what RGB32 is on a little-endian machine.
  std::uint8_t* planes[4] = {picture.bits() + top * picture.bytesPerLine() + left * 4, nullptr,
                             nullptr, nullptr};
  int strides[4] = {static_cast<int>(picture.bytesPerLine()), 0, 0, 0};
  sws_scale(context, frame.data, frame.linesize, 0, frame.height, planes, strides);
  return picture;
}

}  // namespace video::engine::capture
