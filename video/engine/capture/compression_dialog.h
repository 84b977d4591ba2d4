#pragma once
// The codec of recordings and its quality (menu "codec", spin box
// "quality"). The quality's meaning and range follow the codec; the lossless
// codecs have none.

#include <QDialog>
#include <vector>

#include "capture/capture_settings.h"

class QComboBox;
class QLabel;
class QSpinBox;

namespace video::engine::capture {

class CompressionDialog : public QDialog {
  Q_OBJECT
 public:
  CompressionDialog(const std::vector<VideoCodec>& offered, const Compression& current,
                    QWidget* parent = nullptr);
  Compression Chosen() const;

  static QString Label(VideoCodec codec);
  // The quality a codec starts with when the user picks it.
  static int DefaultQuality(VideoCodec codec);

 private:
  void ShowQualityFor(VideoCodec codec, int quality);

  QComboBox* codec_;
  QSpinBox* quality_;
  QLabel* qualityHint_;
};

}  // namespace video::engine::capture
