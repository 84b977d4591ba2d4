#pragma once
// The pixel formats, frame sizes and rates the device reports, as three
// menus ("pixelFormat", "frameSize", "frameRate"); the sizes and rates follow
// the chosen pixel format.

#include <QDialog>
#include <vector>

#include "capture/capture_settings.h"

class QComboBox;

namespace video::engine::capture {

class CaptureFormatDialog : public QDialog {
  Q_OBJECT
 public:
  CaptureFormatDialog(const std::vector<FormatOption>& offered, const VideoFormat& current,
                      QWidget* parent = nullptr);
  VideoFormat Chosen() const;

 private:
  void FillSizesAndRates(int formatIndex, const VideoFormat& preferred);

  std::vector<FormatOption> offered_;
  QComboBox* pixelFormat_;
  QComboBox* frameSize_;
  QComboBox* frameRate_;
};

}  // namespace video::engine::capture
