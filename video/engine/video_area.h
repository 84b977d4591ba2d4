#pragma once
// The control's video area: shows one picture scaled to its 320 x 240 box on
// black, and reports mouse presses as (button, shift state, x, y).

#include <QImage>
#include <QWidget>
#include <cstdint>

namespace video::engine {

class VideoArea : public QWidget {
  Q_OBJECT
 public:
  explicit VideoArea(QWidget* parent = nullptr);
  // Keeps its own copy (QImage shares data copy-on-write).
  void ShowPicture(const QImage& picture);
  const QImage& Picture() const { return picture_; }

 signals:
  // button: 1 left, 2 right, 4 middle; shift: 1 Shift, 2 Ctrl, 4 Alt.
  void Clicked(std::int16_t button, std::int16_t shift, std::int32_t x, std::int32_t y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QImage picture_;
  // The picture scaled to the area in the backing store's format, made at
  // the first paint of each picture: a full-HD frame is scaled once.
  QImage shown_;
};

}  // namespace video::engine
