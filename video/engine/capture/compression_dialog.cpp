/*
 * Offers a codec menu and a quality box whose range, state and hint follow the codec. Each menu
 * row carries its codec as item data, so row order does not matter and Chosen casts the data back.
 * The constructor shows the quality passed in, while a later change of codec starts from
 * DefaultQuality, because the same number means something different in another codec.
 */
#include "video/engine/capture/compression_dialog.h"
#include "video/engine/capture/dialog_buttons.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace video::engine::capture {

QString CompressionDialog::Label(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Mjpeg: return "MJPEG (every frame stands alone)";
    case VideoCodec::Mpeg4: return "MPEG-4 part 2 (small files)";
    case VideoCodec::H264: return "H.264 (smallest files)";
    case VideoCodec::Ffv1: return "FFV1 (lossless)";
    case VideoCodec::UtVideo: return "UtVideo (lossless, fast)";
  }
  return {};
}

int CompressionDialog::DefaultQuality(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::Mjpeg:
    case VideoCodec::Mpeg4: return 3;
    case VideoCodec::H264: return 23;
    // For the lossless codecs 0 is the only value that ShowQualityFor allows.
    default: return 0;
  }
}

CompressionDialog::CompressionDialog(const std::vector<VideoCodec>& offered,
                                     const Compression& current, QWidget* parent)
    : QDialog(parent),
      codec_(new QComboBox(this)),
      quality_(new QSpinBox(this)),
      qualityHint_(new QLabel(this)) {
  setWindowTitle("Video Compression");
  setModal(true);
  codec_->setObjectName("codec");
  quality_->setObjectName("quality");
  for (VideoCodec c : offered) codec_->addItem(Label(c), static_cast<int>(c));
  // findData gives -1 for a codec that is not offered, and max turns that into the first row.
  codec_->setCurrentIndex(std::max(0, codec_->findData(static_cast<int>(current.codec))));
  ShowQualityFor(static_cast<VideoCodec>(codec_->currentData().toInt()), current.quality);
  // Connected after the first fill, or the quality passed in would be replaced by a default. Going
  // from MPEG-4 to H.264 moves the box to 23.
  connect(codec_, &QComboBox::currentIndexChanged, this, [this](int) {
    const auto codec = static_cast<VideoCodec>(codec_->currentData().toInt());
    ShowQualityFor(codec, DefaultQuality(codec));
  });

  QDialogButtonBox* buttons = OkCancelButtons(this);
  auto* form = new QFormLayout;
  form->addRow("Compressor:", codec_);
  form->addRow("Quality:", quality_);
  form->addRow(QString(), qualityHint_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CompressionDialog::ShowQualityFor(VideoCodec codec, int quality) {
  switch (codec) {
    case VideoCodec::Mjpeg:
    case VideoCodec::Mpeg4:
      quality_->setRange(2, 31);
      quality_->setEnabled(true);
      qualityHint_->setText("2 best, 31 smallest; 3 to 4 is near the original");
      break;
    case VideoCodec::H264:
      quality_->setRange(0, 51);
      quality_->setEnabled(true);
      qualityHint_->setText("0 best, 51 smallest; 18 to 23 is usual");
      break;
    default:
      quality_->setRange(0, 0);
      quality_->setEnabled(false);
      qualityHint_->setText("lossless: every pixel is kept");
      break;
  }
  // Must follow setRange, since the spin box clamps to the range in force: 40 becomes 31 for MJPEG
  // and 0 for a lossless codec.
  quality_->setValue(quality);
}

Compression CompressionDialog::Chosen() const {
  return Compression{static_cast<VideoCodec>(codec_->currentData().toInt()), quality_->value()};
}

}  // namespace video::engine::capture
