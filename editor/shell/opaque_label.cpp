#include "editor/shell/opaque_label.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <vector>

namespace editor {

OpaqueLabel::OpaqueLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { Update(); }

bool OpaqueLabel::UsesCopy() const {
  const QWidget* parent = parentWidget();
  return parent != nullptr && window()->styleSheet().isEmpty() && qApp->styleSheet().isEmpty() &&
         !parent->testAttribute(Qt::WA_TranslucentBackground);
}

void OpaqueLabel::Update() {
  under_ = QPixmap();
  raw_ = QRawFont();
  rawLooked_ = false;
  glyphs_.clear();
  plainPairs_.clear();
  setAttribute(Qt::WA_OpaquePaintEvent, UsesCopy());
}

void OpaqueLabel::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::ParentChange:
      Update();
      break;
    default:
      break;
  }
  QLabel::changeEvent(event);
}

void OpaqueLabel::showEvent(QShowEvent* event) {
  Update();
  QLabel::showEvent(event);
}

void OpaqueLabel::moveEvent(QMoveEvent* event) {
  under_ = QPixmap();
  QLabel::moveEvent(event);
}

void OpaqueLabel::resizeEvent(QResizeEvent* event) {
  under_ = QPixmap();
  QLabel::resizeEvent(event);
}

void OpaqueLabel::paintEvent(QPaintEvent* event) {
  if (testAttribute(Qt::WA_OpaquePaintEvent)) {
    if (under_.isNull() || under_.deviceIndependentSize().toSize() != size()) {
      // The parent alone, on its background, without any of its children.
      under_ = QPixmap(size() * devicePixelRatioF());
      under_.setDevicePixelRatio(devicePixelRatioF());
      parentWidget()->render(&under_, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, under_);
    // The text changes every frame: laying it out anew each time costs more
    // than the rest of the label's paint.
    if (PaintGlyphs(painter)) return;
  }
  QLabel::paintEvent(event);
}

// The text as QLabel draws plain text (left aligned, centred vertically, in
// the palette's text colour), as a run of glyphs looked up once; false where
// shaping could place them otherwise or the label is not that simple.
bool OpaqueLabel::PaintGlyphs(QPainter& painter) {
  const QString& shown = text();
  if (shown.isEmpty() || !isEnabled() || wordWrap() || margin() != 0 || indent() > 0 || frameWidth() != 0 ||
      alignment() != (Qt::AlignLeft | Qt::AlignVCenter) || layoutDirection() != Qt::LeftToRight ||
      textFormat() == Qt::RichText || textFormat() == Qt::MarkdownText ||
      (textFormat() == Qt::AutoText && Qt::mightBeRichText(shown)) || buddy() != nullptr ||
      textInteractionFlags() != Qt::LinksAccessibleByMouse || devicePixelRatioF() != 1.0)
    return false;
  if (!rawLooked_) {
    raw_ = QRawFont::fromFont(font());
    rawLooked_ = true;
  }
  if (!raw_.isValid()) return false;
  const QFontMetricsF metrics(font());
  QList<quint32> indexes;
  QList<QPointF> positions;
  indexes.reserve(shown.size());
  positions.reserve(shown.size());
  qreal x = 0;
  qreal before = 0;
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const QChar c = shown[i];
    auto known = glyphs_.find(c.unicode());
    if (known == glyphs_.end()) {
      Glyph glyph;
      // Latin text only: no combining marks, no right-to-left letters.
      if (!c.isSurrogate() && c.isPrint() && c.unicode() < 0x0300) {
        const QList<quint32> found = raw_.glyphIndexesForString(QString(c));
        if (found.size() == 1 && found[0] != 0) {
          const QList<QPointF> advances = raw_.advancesForGlyphIndexes(found);
          if (advances.size() == 1 && advances[0].y() == 0 &&
              advances[0].x() == metrics.horizontalAdvance(QString(c)))
            glyph = {found[0], advances[0].x()};
        }
      }
      known = glyphs_.emplace(c.unicode(), glyph).first;
    }
    const Glyph glyph = known->second;
    if (glyph.index == 0) return false;
    if (i > 0) {
      const std::uint32_t key = std::uint32_t{shown[i - 1].unicode()} << 16 | c.unicode();
      auto pair = plainPairs_.find(key);
      if (pair == plainPairs_.end())
        pair = plainPairs_
                   .emplace(key, metrics.horizontalAdvance(QString(shown[i - 1]) + c) == before + glyph.advancePx)
                   .first;
      if (!pair->second) return false;
    }
    indexes.push_back(glyph.index);
    positions.emplace_back(x, 0);
    x += glyph.advancePx;
    before = glyph.advancePx;
  }
  QGlyphRun run;
  run.setRawFont(raw_);
  run.setGlyphIndexes(indexes);
  run.setPositions(positions);
  // One line of text centred in the contents: its top half the spare height
  // down, the baseline its ascent below that.
  const QRectF area = contentsRect();
  const qreal lineHeightPx = metrics.ascent() + metrics.descent();
  painter.setPen(palette().color(isActiveWindow() ? QPalette::Active : QPalette::Inactive, foregroundRole()));
  painter.drawGlyphRun(QPointF(area.x(), area.y() + (area.height() - lineHeightPx) / 2 + metrics.ascent()), run);
  return true;
}

}  // namespace editor
