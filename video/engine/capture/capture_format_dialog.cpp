/*
 * Fills three linked menus from the offered formats and reads the choice back. The row of the
 * pixel format menu is also the index into offered_, so its rows must keep that order. The
 * constructor and a change of pixel format both refill the other two menus through
 * FillSizesAndRates, which selects the size and rate its caller prefers if the format has them.
 */
#include "video/engine/capture/capture_format_dialog.h"
#include "video/engine/capture/dialog_buttons.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace video::engine::capture {

CaptureFormatDialog::CaptureFormatDialog(const std::vector<FormatOption>& offered,
                                         const VideoFormat& current, QWidget* parent)
    : QDialog(parent),
      offered_(offered),
      pixelFormat_(new QComboBox(this)),
      frameSize_(new QComboBox(this)),
      frameRate_(new QComboBox(this)) {
  setWindowTitle("Video Format");
  setModal(true);
  pixelFormat_->setObjectName("pixelFormat");
  frameSize_->setObjectName("frameSize");
  frameRate_->setObjectName("frameRate");
  int selected = 0;
  for (std::size_t i = 0; i < offered_.size(); ++i) {
    const FormatOption& f = offered_[i];
    pixelFormat_->addItem(f.description.isEmpty() ? f.pixelFormat
                                                   : f.description + " (" + f.pixelFormat + ")");
    // Without a match row 0 stays selected; among entries of the same name the last one wins.
    if (f.pixelFormat == current.pixelFormat) selected = static_cast<int>(i);
  }
  pixelFormat_->setCurrentIndex(selected);
  FillSizesAndRates(selected, current);
  // Connected after the first fill, so setting the starting row does not trigger another. Chosen()
  // is evaluated before the menus are cleared and so still carries the old size and rate.
  connect(pixelFormat_, &QComboBox::currentIndexChanged, this,
          [this](int index) { FillSizesAndRates(index, Chosen()); });

  QDialogButtonBox* buttons = OkCancelButtons(this);
  buttons->button(QDialogButtonBox::Ok)->setEnabled(!offered_.empty());
  auto* form = new QFormLayout;
  form->addRow("Pixel format:", pixelFormat_);
  form->addRow("Frame size:", frameSize_);
  form->addRow("Frames per second:", frameRate_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CaptureFormatDialog::FillSizesAndRates(int formatIndex, const VideoFormat& preferred) {
  frameSize_->clear();
  frameRate_->clear();
  if (formatIndex < 0 || formatIndex >= static_cast<int>(offered_.size())) return;
  const FormatOption& f = offered_[formatIndex];
  for (const QSize& s : f.sizes) {
    frameSize_->addItem(QString("%1 x %2").arg(s.width()).arg(s.height()), s);
    // Without a match the first size stays current, as a combo box selects the first item it is
    // given.
    if (s == QSize(preferred.width, preferred.height)) frameSize_->setCurrentIndex(frameSize_->count() - 1);
  }
  for (int fps : f.framesPerSecond) {
    frameRate_->addItem(QString::number(fps), fps);
    if (fps == preferred.framesPerSecond) frameRate_->setCurrentIndex(frameRate_->count() - 1);
  }
}

VideoFormat CaptureFormatDialog::Chosen() const {
  VideoFormat format;
  const int index = pixelFormat_->currentIndex();
  if (index >= 0 && index < static_cast<int>(offered_.size()))
    format.pixelFormat = offered_[index].pixelFormat;
  // With no size to choose this is an invalid QSize, so width and height become -1; a missing rate
  // gives 0.
  const QSize size = frameSize_->currentData().toSize();
  format.width = size.width();
  format.height = size.height();
  format.framesPerSecond = frameRate_->currentData().toInt();
  return format;
}

}  // namespace video::engine::capture
