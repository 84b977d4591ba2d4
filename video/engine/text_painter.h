#pragma once
// Draws text into an image buffer with QPainter, straight into the matrix's
// own memory (no copy in either direction).
//
// Style: the family goes to fontconfig as given (so "Arial" resolves to a
// metric-compatible face such as Liberation Sans), and a family the system
// lacks falls back to Liberation Sans; the size is in points of a
// 72-dpi image, one point per pixel, whatever the screen; the components are
// red, green, blue, and a grey buffer takes the colour's luma
// (0.299 R + 0.587 G + 0.114 B).
// Place: (x, y) is the top-left corner of the line box, so the font's ascent
// starts at row y; whatever runs past the image edge is clipped.
//
// Needs a QGuiApplication (fonts live in it): without one nothing is drawn.
// Buffers other than CV_8UC3 (BGR) and CV_8UC1 are left alone.

#include <QFont>
#include <QRawFont>
#include <QString>
#include <cstdint>
#include <opencv2/core.hpp>
#include <unordered_map>

#include "video/engine/image_store.h"

namespace video::engine {

// The font of the last style drawn, kept by whoever draws often: resolving a
// family through fontconfig costs more than drawing a short stamp.
//
// With it, a text is drawn from glyphs looked up once per character, which
// skips shaping the text every time (most of a stamp's cost). That is only
// done where it gives the pixels shaping gives: each character is one glyph
// of the font itself, and every pair of neighbours is as wide as the two
// alone (no kerning or ligature between them), checked once per pair.
struct TextFontCache {
  QString family;
  int sizePt = 0;
  QFont font;
  int ascentPx = 0;

  struct Glyph {
    quint32 index = 0;  // 0: not drawn from glyphs
    qreal advancePx = 0;
  };
  QRawFont raw;
  std::unordered_map<char16_t, Glyph> glyphs;
  std::unordered_map<std::uint32_t, bool> plainPairs;  // (left << 16 | right) -> as wide as both alone
};

// Without a cache every call resolves the font and shapes the text.
void PaintText(cv::Mat& pixels, const TextStyle& style, const QString& text, std::int32_t x, std::int32_t y,
               TextFontCache* cache = nullptr);

}  // namespace video::engine
