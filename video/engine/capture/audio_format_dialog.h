#pragma once
// The audio input, sample rate and channels of recordings with sound
// (menus "input", "sampleRate", "channels").

#include <QDialog>
#include <vector>

#include "capture/capture_settings.h"

class QComboBox;

namespace video::engine::capture {

class AudioFormatDialog : public QDialog {
  Q_OBJECT
 public:
  AudioFormatDialog(const std::vector<AudioInputOption>& inputs, const AudioSettings& current,
                    QWidget* parent = nullptr);
  AudioSettings Chosen() const;

 private:
  QComboBox* input_;
  QComboBox* sampleRate_;
  QComboBox* channels_;
};

}  // namespace video::engine::capture
