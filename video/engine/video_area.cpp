#include "video/engine/video_area.h"

#include <QMouseEvent>
#include <QPainter>

namespace video::engine {

VideoArea::VideoArea(QWidget* parent) : QWidget(parent) {
  setObjectName("video");
  resize(320, 240);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoArea::ShowPicture(const QImage& picture) {
  picture_ = picture;
  shown_ = QImage();
  update();
}

void VideoArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (picture_.isNull() || size().isEmpty()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  // A picture already of the area's size in the screen's format (what the
  // engine hands over) is painted as it is.
  if (shown_.size() != size())
    shown_ = picture_.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                 .convertToFormat(picture_.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
  // An opaque picture covers every pixel; only one with alpha needs the
  // black under it.
  if (shown_.hasAlphaChannel()) painter.fillRect(rect(), Qt::black);
  painter.drawImage(QPoint(0, 0), shown_);
}

void VideoArea::mousePressEvent(QMouseEvent* event) {
  std::int16_t button = 0;
  switch (event->button()) {
    case Qt::LeftButton: button = 1; break;
    case Qt::RightButton: button = 2; break;
    case Qt::MiddleButton: button = 4; break;
    default: break;
  }
  std::int16_t shift = 0;
  if (event->modifiers() & Qt::ShiftModifier) shift |= 1;
  if (event->modifiers() & Qt::ControlModifier) shift |= 2;
  if (event->modifiers() & Qt::AltModifier) shift |= 4;
  const QPoint p = event->position().toPoint();
  emit Clicked(button, shift, p.x(), p.y());
}

}  // namespace video::engine
