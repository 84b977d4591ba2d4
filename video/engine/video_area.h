#pragma once
// The control's video area: shows one picture scaled to its 320 x 240 box on
// black, and reports mouse presses as (button, shift state, x, y).

#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdint>

#include "media/av_owned.h"
#include "media/frame_convert.h"

namespace video::engine {

class VideoArea : public QWidget {
  Q_OBJECT
 public:
  explicit VideoArea(QWidget* parent = nullptr);
  // Keeps its own copy (QImage shares data copy-on-write).
  void ShowPicture(const QImage& picture);
  // A decoded frame of exactly the area's size: painting converts it straight
  // into the window's pixels where it may, so no picture is made for it.
  void ShowFrame(media::AvFramePtr frame);
  // What the area shows (a shown frame is converted for it now).
  const QImage& Picture() const;

 signals:
  // button: 1 left, 2 right, 4 middle; shift: 1 Shift, 2 Ctrl, 4 Alt.
  void Clicked(std::int16_t button, std::int16_t shift, std::int32_t x, std::int32_t y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // True when the frame went straight into the painter's pixels.
  bool PaintFrameDirectly(QPainter& painter);

  media::AvFramePtr frame_;
  mutable media::FrameConverter converter_;
  mutable QImage picture_;
  // The picture scaled to the area in the backing store's format, made at
  // the first paint of each picture: a full-HD frame is scaled once.
  QImage shown_;
};

}  // namespace video::engine
