#include "video/engine/text_painter.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace video::engine {

void PaintText(cv::Mat& pixels, const TextStyle& style, const QString& text, std::int32_t x, std::int32_t y,
               TextFontCache* cache) {
  if (pixels.empty() || text.isEmpty() || QGuiApplication::instance() == nullptr) return;
  const bool colour = pixels.type() == CV_8UC3;
  if (!colour && pixels.type() != CV_8UC1) return;
  // Text that starts right of or below the image cannot show, nor can text
  // that would have to be a million pixels long to reach it; leaving both
  // out keeps y + ascent and the painter's own arithmetic from overflowing.
  constexpr std::int32_t kFarPx = 1 << 20;
  if (x >= pixels.cols || y >= pixels.rows || x < -kFarPx || y < -kFarPx) return;

  // Format_BGR888 keeps bytes in OpenCV's order, so no channel swap is needed.
  QImage canvas(pixels.data, pixels.cols, pixels.rows, static_cast<qsizetype>(pixels.step),
                colour ? QImage::Format_BGR888 : QImage::Format_Grayscale8);

  auto component = [](int value) { return std::clamp(value, 0, 255); };
  const int red = component(style.component1);
  const int green = component(style.component2);
  const int blue = component(style.component3);
  QColor ink(red, green, blue);
  if (!colour) {
    const int luma = static_cast<int>(std::lround(0.299 * red + 0.587 * green + 0.114 * blue));
    ink = QColor(luma, luma, luma);
  }
  // Liberation Sans as the second choice: a family the system lacks falls
  // back to the face the stamps are laid out for, not to fontconfig's default.
  TextFontCache local;
  TextFontCache& fonts = cache != nullptr ? *cache : local;
  const bool cached = fonts.ascentPx > 0 && fonts.sizePt == style.sizePt && fonts.family == style.family;
  if (!cached) {
    fonts.family = style.family;
    fonts.sizePt = style.sizePt;
    fonts.font = QFont();
    fonts.font.setFamilies({style.family, QStringLiteral("Liberation Sans")});
    fonts.font.setPixelSize(std::max(style.sizePt, 1));
    fonts.ascentPx = 0;
  }

  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(fonts.font);
  painter.setPen(ink);
  // The font is sized in pixels, so its ascent is the same on every image.
  if (fonts.ascentPx <= 0) fonts.ascentPx = painter.fontMetrics().ascent();
  painter.drawText(QPoint(x, y + fonts.ascentPx), text);
}

}  // namespace video::engine
