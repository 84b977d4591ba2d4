#include "video/engine/video_area.h"

#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>
#include <opencv2/core.hpp>

namespace video::engine {

VideoArea::VideoArea(QWidget* parent) : QWidget(parent) {
  setObjectName("video");
  resize(320, 240);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoArea::ShowPicture(const QImage& picture) {
  frame_.reset();
  picture_ = picture;
  shown_ = QImage();
  update();
}

void VideoArea::ShowFrame(media::AvFramePtr frame) {
  frame_ = std::move(frame);
  picture_ = QImage();
  shown_ = QImage();
  update();
}

const QImage& VideoArea::Picture() const {
  if (frame_ && picture_.isNull()) {
    QImage picture(frame_->width, frame_->height, QImage::Format_RGB32);
    cv::Mat pixels(picture.height(), picture.width(), CV_8UC4, picture.bits(),
                   static_cast<size_t>(picture.bytesPerLine()));
    // Format_RGB32 is bytes B, G, R, 255 on a little-endian machine.
    if (!picture.isNull() && Q_BYTE_ORDER == Q_LITTLE_ENDIAN && converter_.ToBgra(*frame_, pixels) &&
        pixels.data == picture.constBits())
      picture_ = picture;
  }
  return picture_;
}

bool VideoArea::PaintFrameDirectly(QPainter& painter) {
  if (Q_BYTE_ORDER != Q_LITTLE_ENDIAN || frame_->width != width() || frame_->height != height()) return false;
  // Only the window's own 32-bit pixels (the backing store while the window
  // paints), untransformed and wholly ours to write: a grab, a scaled screen
  // or a partly covered area take the picture.
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return false;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return false;
  auto* target = static_cast<QImage*>(device);
  const QImage::Format format = target->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) return false;
  if (target->devicePixelRatio() != 1.0 || painter.hasClipping()) return false;
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxTranslate || transform.dx() != std::floor(transform.dx()) ||
      transform.dy() != std::floor(transform.dy()))
    return false;
  const QRect area(QPoint(static_cast<int>(transform.dx()), static_cast<int>(transform.dy())), size());
  if (!target->rect().contains(area)) return false;
  const QRegion clip = engine->systemClip();
  if (!clip.isEmpty() && !(QRegion(area) - clip).isEmpty()) return false;
  // The paint engine writes into the buffer it took at its start; bits()
  // could detach a shared image into a copy nobody shows.
  auto* first = const_cast<uchar*>(target->constScanLine(area.top())) + 4 * area.left();
  cv::Mat pixels(height(), width(), CV_8UC4, first, static_cast<size_t>(target->bytesPerLine()));
  return converter_.ToBgra(*frame_, pixels) && pixels.data == first;
}

void VideoArea::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (frame_) {
    if (PaintFrameDirectly(painter)) return;
    Picture();
  }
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
