#pragma once
// The "click" of a slider: the moment the user has finished setting a value.
//
// A click is the end of a mouse drag (the handle is released), or one
// complete user action that is not part of a drag: a key (arrows, Page Up and
// Down, Home, End), a click on the groove, a wheel step. It is emitted after
// the slider's value holds the new position, so a handler reads value().
// Values set by the program (setValue) are not clicks. Parented to the slider.

#include <QObject>

class QSlider;

namespace editor {

class SliderClicks : public QObject {
  Q_OBJECT
 public:
  explicit SliderClicks(QSlider* slider);

 signals:
  void clicked();

 private:
  QSlider* slider_;
  bool actionPending_ = false;  // a user action whose value is still on its way
};

}  // namespace editor
