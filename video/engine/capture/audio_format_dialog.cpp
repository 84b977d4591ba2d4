/*
 * Offers inputs, rates and channel counts in three combo boxes whose entries carry their values as
 * item data. The constructor selects the current settings, and Chosen reads the data of whatever
 * is selected then.
 */
#include "video/engine/capture/audio_format_dialog.h"
#include "video/engine/capture/dialog_buttons.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace video::engine::capture {

AudioFormatDialog::AudioFormatDialog(const std::vector<AudioInputOption>& inputs,
                                     const AudioSettings& current, QWidget* parent)
    : QDialog(parent),
      input_(new QComboBox(this)),
      sampleRate_(new QComboBox(this)),
      channels_(new QComboBox(this)) {
  setWindowTitle("Audio Format");
  setModal(true);
  input_->setObjectName("input");
  sampleRate_->setObjectName("sampleRate");
  channels_->setObjectName("channels");
  for (const AudioInputOption& in : inputs) input_->addItem(in.label, in.id);
  // findData gives -1 for an input that is not listed; the maximum turns that into the first
  // entry.
  input_->setCurrentIndex(std::max(0, input_->findData(current.inputId)));
  for (int rate : {8000, 11025, 16000, 22050, 32000, 44100, 48000})
    sampleRate_->addItem(QString("%1 Hz").arg(rate), rate);
  // A rate outside the list falls back to 8000 Hz in the same way.
  sampleRate_->setCurrentIndex(std::max(0, sampleRate_->findData(current.sampleRate)));
  channels_->addItem("Mono", 1);
  channels_->addItem("Stereo", 2);
  // Any channel count other than 1 selects Stereo.
  channels_->setCurrentIndex(current.channels == 1 ? 0 : 1);

  QDialogButtonBox* buttons = OkCancelButtons(this);
  // Created without a parent; addLayout below hands it to the dialog's layout, which then owns it.
  auto* form = new QFormLayout;
  form->addRow("Input:", input_);
  form->addRow("Sample rate:", sampleRate_);
  form->addRow("Channels:", channels_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

AudioSettings AudioFormatDialog::Chosen() const {
  return AudioSettings{input_->currentData().toString(), sampleRate_->currentData().toInt(),
                       channels_->currentData().toInt()};
}

}  // namespace video::engine::capture
