#include "video/engine/text_painter.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace video::engine {

namespace {

// The character's glyph in the font itself, with the advance shaping gives
// it; index 0 when it has none or shaping would place it otherwise.
TextFontCache::Glyph GlyphOf(TextFontCache& fonts, const QFontMetricsF& metrics, QChar c) {
  auto known = fonts.glyphs.find(c.unicode());
  if (known != fonts.glyphs.end()) return known->second;
  TextFontCache::Glyph glyph;
  if (!c.isSurrogate() && c.isPrint()) {
    const QList<quint32> indexes = fonts.raw.glyphIndexesForString(QString(c));
    if (indexes.size() == 1 && indexes[0] != 0) {
      const QList<QPointF> advances = fonts.raw.advancesForGlyphIndexes(indexes);
      if (advances.size() == 1 && advances[0].y() == 0 && advances[0].x() == metrics.horizontalAdvance(QString(c)))
        glyph = {indexes[0], advances[0].x()};
    }
  }
  fonts.glyphs.emplace(c.unicode(), glyph);
  return glyph;
}

bool PlainPair(TextFontCache& fonts, const QFontMetricsF& metrics, QChar left, QChar right, qreal widthPx) {
  const std::uint32_t key = std::uint32_t{left.unicode()} << 16 | right.unicode();
  auto known = fonts.plainPairs.find(key);
  if (known != fonts.plainPairs.end()) return known->second;
  const bool plain = metrics.horizontalAdvance(QString(left) + right) == widthPx;
  fonts.plainPairs.emplace(key, plain);
  return plain;
}

// The text as a run of glyphs placed as shaping would place them; false when
// it cannot be drawn that way.
bool AsGlyphRun(TextFontCache& fonts, const QString& text, QGlyphRun& run) {
  if (!fonts.raw.isValid()) return false;
  const QFontMetricsF metrics(fonts.font);
  std::vector<quint32> indexes;
  std::vector<QPointF> positions;
  indexes.reserve(static_cast<std::size_t>(text.size()));
  positions.reserve(static_cast<std::size_t>(text.size()));
  qreal x = 0;
  qreal before = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const TextFontCache::Glyph glyph = GlyphOf(fonts, metrics, text[i]);
    if (glyph.index == 0) return false;
    if (i > 0 && !PlainPair(fonts, metrics, text[i - 1], text[i], before + glyph.advancePx)) return false;
    indexes.push_back(glyph.index);
    positions.emplace_back(x, 0);
    x += glyph.advancePx;
    before = glyph.advancePx;
  }
  run.setRawFont(fonts.raw);
  run.setGlyphIndexes(QList<quint32>(indexes.begin(), indexes.end()));
  run.setPositions(QList<QPointF>(positions.begin(), positions.end()));
  return true;
}

}  // namespace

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
    fonts.raw = cache != nullptr ? QRawFont::fromFont(fonts.font) : QRawFont();
    fonts.glyphs.clear();
    fonts.plainPairs.clear();
  }

  QPainter painter(&canvas);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(fonts.font);
  painter.setPen(ink);
  // The font is sized in pixels, so its ascent is the same on every image.
  if (fonts.ascentPx <= 0) fonts.ascentPx = painter.fontMetrics().ascent();
  QGlyphRun run;
  if (cache != nullptr && AsGlyphRun(fonts, text, run)) {
    painter.drawGlyphRun(QPointF(x, y + fonts.ascentPx), run);
    return;
  }
  painter.drawText(QPoint(x, y + fonts.ascentPx), text);
}

}  // namespace video::engine
