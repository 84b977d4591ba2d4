#include "editor/shell/opaque_label.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace editor {

OpaqueLabel::OpaqueLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { Update(); }

bool OpaqueLabel::UsesCopy() const {
  const QWidget* parent = parentWidget();
  return parent != nullptr && window()->styleSheet().isEmpty() && qApp->styleSheet().isEmpty() &&
         !parent->testAttribute(Qt::WA_TranslucentBackground);
}

void OpaqueLabel::Update() {
  under_ = QPixmap();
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
  }
  QLabel::paintEvent(event);
}

}  // namespace editor
