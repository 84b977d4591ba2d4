#include "editor/shell/slider_clicks.h"

#include <QSlider>

namespace editor {

SliderClicks::SliderClicks(QSlider* slider) : QObject(slider), slider_(slider) {
  connect(slider, &QSlider::sliderReleased, this, &SliderClicks::clicked);
  // actionTriggered comes before the new position reaches value(); the click
  // waits for valueChanged unless the action leaves the value as it was.
  connect(slider, &QSlider::actionTriggered, this, [this](int action) {
    if (action == QAbstractSlider::SliderMove && slider_->isSliderDown()) return;  // mid-drag
    if (slider_->sliderPosition() == slider_->value()) {
      emit clicked();
      return;
    }
    actionPending_ = true;
  });
  connect(slider, &QSlider::valueChanged, this, [this] {
    if (!actionPending_) return;
    actionPending_ = false;
    emit clicked();
  });
}

}  // namespace editor
