#include "editor/shell/image_box.h"

#include <QMouseEvent>
#include <QPainter>
#include <cstdint>
#include <vector>

namespace editor {

namespace {

// A grey picture stretched to `size` and put into the screen's format in one
// pass: nearest pixel, sampled at each target pixel's centre. The analysis
// views are grey, and this runs for each view of every frame.
QImage StretchGreyToScreen(const QImage& grey, QSize size) {
  QImage out(size, QImage::Format_RGB32);
  if (out.isNull()) return out;
  const int width = size.width();
  const int height = size.height();
  const bool sameSize = grey.size() == size;
  std::vector<int> column;
  if (!sameSize) {
    column.resize(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
      column[static_cast<std::size_t>(x)] =
          static_cast<int>((2 * static_cast<std::int64_t>(x) + 1) * grey.width() / (2 * std::int64_t{width}));
  }
  for (int y = 0; y < height; ++y) {
    const int sourceRow = sameSize ? y : static_cast<int>((2 * std::int64_t{y} + 1) * grey.height() / (2 * std::int64_t{height}));
    const std::uint8_t* in = grey.constScanLine(sourceRow);
    auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
    if (sameSize) {
      for (int x = 0; x < width; ++x) row[x] = 0xff000000u | in[x] * 0x010101u;
    } else {
      for (int x = 0; x < width; ++x) row[x] = 0xff000000u | in[column[static_cast<std::size_t>(x)]] * 0x010101u;
    }
  }
  return out;
}

}  // namespace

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
  if (stretched_.isNull() && picture_.format() == QImage::Format_Grayscale8) stretched_ = StretchGreyToScreen(picture_, size());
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
