#include "video/engine/opencv_image_tools.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace video::engine {

namespace {

bool SameSize(const cv::Mat& a, const cv::Mat& b) { return a.rows == b.rows && a.cols == b.cols; }

// One output row of |Gx| + |Gy|. The vertical passes go first into two
// short rows (a + 2b + c for Gx, c - a for Gy), so every source row is read
// once per output row and the loops stay simple enough for the compiler to
// vectorise; int16 holds every intermediate (|Gx| + |Gy| <= 2040).
void SobelRow(const std::uint8_t* above, const std::uint8_t* row, const std::uint8_t* below, int width,
              std::int16_t* smooth, std::int16_t* diff, std::uint8_t* out) {
  // smooth and diff have one spare element on each side for the border.
  std::int16_t* s = smooth + 1;
  std::int16_t* d = diff + 1;
  for (int x = 0; x < width; ++x) {
    s[x] = static_cast<std::int16_t>(above[x] + 2 * row[x] + below[x]);
    d[x] = static_cast<std::int16_t>(below[x] - above[x]);
  }
  s[-1] = s[0];
  s[width] = s[width - 1];
  d[-1] = d[0];
  d[width] = d[width - 1];
  for (int x = 0; x < width; ++x) {
    const std::int16_t gx = static_cast<std::int16_t>(s[x + 1] - s[x - 1]);
    const std::int16_t gy = static_cast<std::int16_t>(d[x - 1] + 2 * d[x] + d[x + 1]);
    const std::int16_t magnitude = static_cast<std::int16_t>(std::abs(gx) + std::abs(gy));
    out[x] = static_cast<std::uint8_t>(std::min<std::int16_t>(magnitude, 255));
  }
}

}  // namespace

cv::Mat* OpenCvImageTools::Grey(ImageHandle image) {
  StoredImage* stored = images_.Get(image);
  if (stored == nullptr || stored->kind != ImageKind::Grey || stored->pixels.type() != CV_8UC1 ||
      stored->pixels.empty()) {
    return nullptr;
  }
  return &stored->pixels;
}

bool OpenCvImageTools::SobelFilter(ImageHandle source, ImageHandle destination) {
  cv::Mat* src = Grey(source);
  cv::Mat* dst = Grey(destination);
  if (src == nullptr || dst == nullptr || !SameSize(*src, *dst)) return false;

  const cv::Mat* input = src;
  if (src->data == dst->data) {
    // Each output row needs the original row above it, which an in-place
    // pass has already overwritten.
    src->copyTo(sobelInPlaceCopy_);
    input = &sobelInPlaceCopy_;
  }
  const int width = input->cols;
  const int height = input->rows;
  sobelSmoothRow_.resize(static_cast<std::size_t>(width) + 2);
  sobelDiffRow_.resize(static_cast<std::size_t>(width) + 2);
  for (int y = 0; y < height; ++y) {
    SobelRow(input->ptr<std::uint8_t>(std::max(y - 1, 0)), input->ptr<std::uint8_t>(y),
             input->ptr<std::uint8_t>(std::min(y + 1, height - 1)), width, sobelSmoothRow_.data(),
             sobelDiffRow_.data(), dst->ptr<std::uint8_t>(y));
  }
  return true;
}

bool OpenCvImageTools::TopologyImage(ImageHandle grey, ImageHandle sobel, ImageHandle destination) {
  cv::Mat* levels = Grey(grey);
  cv::Mat* edges = Grey(sobel);
  cv::Mat* dst = Grey(destination);
  if (levels == nullptr || edges == nullptr || dst == nullptr || !SameSize(*levels, *edges) ||
      !SameSize(*levels, *dst)) {
    return false;
  }
  for (int y = 0; y < dst->rows; ++y) {
    const std::uint8_t* g = levels->ptr<std::uint8_t>(y);
    const std::uint8_t* e = edges->ptr<std::uint8_t>(y);
    std::uint8_t* out = dst->ptr<std::uint8_t>(y);
    for (int x = 0; x < dst->cols; ++x) out[x] = e[x] >= kStructureLevel ? g[x] : 0;
  }
  return true;
}

bool OpenCvImageTools::MotionImage(ImageHandle source, ImageHandle destination) {
  cv::Mat* src = Grey(source);
  cv::Mat* dst = Grey(destination);
  if (src == nullptr || dst == nullptr || !SameSize(*src, *dst)) return false;

  if (!SameSize(previousMotionSource_, *src)) {
    // No earlier frame of this size: nothing has moved yet.
    src->copyTo(previousMotionSource_);
    dst->setTo(0);
    return true;
  }
  // One pass that reads each source pixel before it may be overwritten, so
  // the same handle as source and destination still keeps the true frame.
  for (int y = 0; y < src->rows; ++y) {
    const std::uint8_t* in = src->ptr<std::uint8_t>(y);
    std::uint8_t* previous = previousMotionSource_.ptr<std::uint8_t>(y);
    std::uint8_t* out = dst->ptr<std::uint8_t>(y);
    for (int x = 0; x < src->cols; ++x) {
      const std::uint8_t now = in[x];
      const std::uint8_t before = previous[x];
      previous[x] = now;
      out[x] = static_cast<std::uint8_t>(now > before ? now - before : before - now);
    }
  }
  return true;
}

bool OpenCvImageTools::ApplyThreshold(ImageHandle source, std::int16_t level, ImageHandle destination) {
  cv::Mat* src = Grey(source);
  cv::Mat* dst = Grey(destination);
  if (src == nullptr || dst == nullptr || !SameSize(*src, *dst)) return false;

  if (level < 0 || level >= 255) {
    dst->setTo(level < 0 ? 255 : 0);
    return true;
  }
  const auto cut = static_cast<std::uint8_t>(level);
  for (int y = 0; y < src->rows; ++y) {
    const std::uint8_t* in = src->ptr<std::uint8_t>(y);
    std::uint8_t* out = dst->ptr<std::uint8_t>(y);
    for (int x = 0; x < src->cols; ++x) out[x] = in[x] > cut ? 255 : 0;
  }
  return true;
}

bool OpenCvImageTools::BandFilter(ImageHandle source, std::int16_t low, std::int16_t high,
                                  ImageHandle destination) {
  cv::Mat* src = Grey(source);
  cv::Mat* dst = Grey(destination);
  if (src == nullptr || dst == nullptr || !SameSize(*src, *dst)) return false;

  const int lowLevel = std::max<int>(low, 0);
  const int highLevel = std::min<int>(high, 255);
  if (lowLevel > highLevel) {
    dst->setTo(0);
    return true;
  }
  const auto lo = static_cast<std::uint8_t>(lowLevel);
  const auto hi = static_cast<std::uint8_t>(highLevel);
  for (int y = 0; y < src->rows; ++y) {
    const std::uint8_t* in = src->ptr<std::uint8_t>(y);
    std::uint8_t* out = dst->ptr<std::uint8_t>(y);
    for (int x = 0; x < src->cols; ++x) {
      const std::uint8_t v = in[x];
      out[x] = (v >= lo && v <= hi) ? v : 0;
    }
  }
  return true;
}

void OpenCvImageTools::SetTextStyle(ImageHandle image, const QString& fontName, std::int16_t size,
                                    std::int16_t component1, std::int16_t component2,
                                    std::int16_t component3) {
  StoredImage* stored = images_.Get(image);
  if (stored == nullptr) return;
  // Sizes far beyond any image would only make the rasteriser build huge
  // glyphs; below one pixel nothing is legible.
  constexpr int kLargestSizePt = 2048;
  auto component = [](std::int16_t value) { return std::clamp<int>(value, 0, 255); };
  stored->style.family = fontName;
  stored->style.sizePt = std::clamp<int>(size, 1, kLargestSizePt);
  stored->style.component1 = component(component1);
  stored->style.component2 = component(component2);
  stored->style.component3 = component(component3);
}

void OpenCvImageTools::DrawText(ImageHandle image, const QString& text, std::int32_t x, std::int32_t y) {
  StoredImage* stored = images_.Get(image);
  if (stored == nullptr || stored->pixels.empty() || text.isEmpty()) return;
  if (QGuiApplication::instance() == nullptr) return;
  // Text that starts right of or below the image cannot show, nor can text
  // that would have to be a million pixels long to reach it; leaving both
  // out keeps y + ascent and the painter's own arithmetic from overflowing.
  constexpr std::int32_t kFarPx = 1 << 20;
  if (x >= stored->pixels.cols || y >= stored->pixels.rows || x < -kFarPx || y < -kFarPx) return;

  cv::Mat& pixels = stored->pixels;
  const bool colour = pixels.type() == CV_8UC3;
  if (!colour && pixels.type() != CV_8UC1) return;
  // The QImage only borrows the matrix's memory: what the painter draws lands
  // in the buffer itself, with no copy in either direction.
  QImage canvas(pixels.data, pixels.cols, pixels.rows, static_cast<qsizetype>(pixels.step),
                colour ? QImage::Format_BGR888 : QImage::Format_Grayscale8);

  const TextStyle& style = stored->style;
  QColor ink(style.component1, style.component2, style.component3);
  if (!colour) {
    const int luma = static_cast<int>(std::lround(0.299 * style.component1 + 0.587 * style.component2 +
                                                  0.114 * style.component3));
    ink = QColor(luma, luma, luma);
  }
  QFont font(style.family);
  font.setPixelSize(std::max(style.sizePt, 1));

  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font);
  painter.setPen(ink);
  const int ascentPx = painter.fontMetrics().ascent();
  painter.drawText(QPoint(x, y + ascentPx), text);
}

std::int32_t OpenCvImageTools::SumRect(ImageHandle image, std::int32_t x, std::int32_t y, std::int32_t width,
                                       std::int32_t height) {
  const StoredImage* stored = images_.Get(image);
  if (stored == nullptr || stored->pixels.empty() || stored->pixels.depth() != CV_8U) return 0;
  const cv::Mat& pixels = stored->pixels;

  // 64-bit corners: x + width must not wrap for any pair of 32-bit inputs.
  const std::int64_t left = std::max<std::int64_t>(x, 0);
  const std::int64_t top = std::max<std::int64_t>(y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{x} + width, pixels.cols);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{y} + height, pixels.rows);
  if (right <= left || bottom <= top) return 0;

  const std::int64_t channels = pixels.channels();
  const std::int64_t firstByte = left * channels;
  const std::int64_t rowBytes = (right - left) * channels;
  // A 32-bit partial sum holds 2^24 bytes of 255 without wrapping, and is
  // quick to vectorise; the running total is 64-bit.
  constexpr std::int64_t kChunkBytes = std::int64_t{1} << 24;
  std::uint64_t total = 0;
  for (std::int64_t row = top; row < bottom; ++row) {
    const std::uint8_t* p = pixels.ptr<std::uint8_t>(static_cast<int>(row)) + firstByte;
    for (std::int64_t start = 0; start < rowBytes; start += kChunkBytes) {
      const std::int64_t end = std::min(rowBytes, start + kChunkBytes);
      std::uint32_t partial = 0;
      for (std::int64_t i = start; i < end; ++i) partial += p[i];
      total += partial;
    }
  }
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::min(total, kLargest));
}

}  // namespace video::engine
