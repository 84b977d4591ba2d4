#pragma once
// A label whose text changes every frame (the frame counter, the motion
// read-out) without repainting the group box around it: it keeps a copy of
// what its parent paints under it and paints that itself, so Qt need not
// paint the parent first. The copy is made again when the label moves,
// resizes or its look changes. Under a style sheet (a skin may paint the
// window's background in ways the copy would not follow) it is a plain label.

#include <QLabel>
#include <QPixmap>
#include <QRawFont>
#include <unordered_map>

namespace editor {

class OpaqueLabel : public QLabel {
  Q_OBJECT
 public:
  OpaqueLabel(const QString& text, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool UsesCopy() const;
  void Update();
  bool PaintGlyphs(QPainter& painter);

  QPixmap under_;  // the parent's own painting under the label
  // The label's font looked up once: each character's glyph and advance
  // (index 0: not drawn that way) and whether a pair of them is placed side
  // by side, no closer or further (no kerning).
  struct Glyph {
    quint32 index = 0;
    qreal advancePx = 0;
  };
  QRawFont raw_;
  bool rawLooked_ = false;
  std::unordered_map<char16_t, Glyph> glyphs_;
  std::unordered_map<std::uint32_t, bool> plainPairs_;
};

}  // namespace editor
