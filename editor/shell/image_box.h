#pragma once
// An image box: shows a picture stretched to its size and reports clicks.

#include <QImage>
#include <QWidget>

namespace editor {

class ImageBox : public QWidget {
  Q_OBJECT
 public:
  explicit ImageBox(QWidget* parent = nullptr);
  void SetPicture(const QImage& picture);  // keeps its own copy
  const QImage& Picture() const { return picture_; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QImage picture_;
  // The picture stretched to the box, made once per picture (or size)
  // rather than at every paint: a full-HD view is scaled once per frame.
  QImage stretched_;
};

}  // namespace editor
