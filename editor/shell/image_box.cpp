#include "editor/shell/image_box.h"

#include <QMouseEvent>
#include <QPainter>

namespace editor {

ImageBox::ImageBox(QWidget* parent) : QWidget(parent) {
  // The box paints every pixel of itself, so its parents need not paint
  // under it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void ImageBox::SetPicture(const QImage& picture) {
  picture_ = picture;
  stretched_ = QImage();
  update();
}

void ImageBox::resizeEvent(QResizeEvent*) { stretched_ = QImage(); }

void ImageBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (picture_.isNull() || size().isEmpty()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  if (stretched_.isNull()) {
    const QImage scaled = picture_.size() == size()
                              ? picture_
                              : picture_.scaled(size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // In the backing store's own format the paint is a plain copy; a grey
    // picture would otherwise be converted again at every paint.
    stretched_ = scaled.convertToFormat(scaled.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                 : QImage::Format_RGB32);
  }
  if (stretched_.hasAlphaChannel()) painter.fillRect(rect(), Qt::black);
  painter.drawImage(QPoint(0, 0), stretched_);
}

void ImageBox::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
}

}  // namespace editor
