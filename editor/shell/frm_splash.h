#pragma once
// The splash window shown once, modally, while the editor starts. It closes
// when its timer fires (2500 ms after it last became the active window) or
// at once when the user types any character key.

#include <QDialog>

class QGroupBox;
class QLabel;
class QTimer;

namespace editor {

class FrmSplash : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kDefaultIntervalMs = 2500;

  // intervalMs: how long the window stays after it becomes active.
  explicit FrmSplash(int intervalMs = kDefaultIntervalMs, QWidget* parent = nullptr);

  // The built-in picture, used when "splash.bmp" in the current working
  // folder is missing or unreadable.
  static QPixmap BuiltInPicture(QSize size);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void StartTimer();

  int intervalMs_;
  QGroupBox* Frame1_ = nullptr;
  QLabel* Picture1_ = nullptr;
  QLabel* Rights_ = nullptr;
  QTimer* Timer1_ = nullptr;
};

}  // namespace editor
