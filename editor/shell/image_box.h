#pragma once
// An image box: shows a picture stretched to its size and reports clicks.

#include <QImage>
#include <QWidget>
#include <vector>

namespace editor {

class ImageBox : public QWidget {
  Q_OBJECT
 public:
  explicit ImageBox(QWidget* parent = nullptr);
  // Keeps its own copy and asks for a paint at the next event processing.
  void SetPicture(const QImage& picture);
  // True from SetPicture (or a resize) until the box has painted the picture:
  // a repaint() after that paint would only copy the same pixels again.
  bool PaintPending() const { return stale_; }
  const QImage& Picture() const { return picture_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage picture_;
  // The picture stretched to the box when it cannot be written into the
  // window directly; its buffer is reused from paint to paint.
  QImage stretched_;
  std::vector<int> columns_;  // the source column of each of the box's columns
  int columnsFrom_ = -1;      // the picture width columns_ was made for
  bool stale_ = true;         // the picture is not yet painted at this size
};

}  // namespace editor
