/*
 * Runs each dialog on the stack with exec, which blocks the caller until the user closes it while
 * Qt goes on handling events. The current value goes into the dialog's constructor, and the result
 * is copied out only after acceptance, so a cancelled dialog leaves the caller's setting as it
 * was.
 */
#include "video/engine/capture/qt_capture_dialogs.h"

#include "video/engine/capture/audio_format_dialog.h"
#include "video/engine/capture/capture_format_dialog.h"
#include "video/engine/capture/compression_dialog.h"
#include "video/engine/capture/source_choice_dialog.h"
#include "video/engine/capture/source_controls_dialog.h"

namespace video::engine::capture {

bool QtCaptureDialogs::ChooseSource(QWidget* parent, const QStringList& sources, int* chosen) {
  SourceChoiceDialog dialog(sources, *chosen, parent);
  // Accepting with no row selected counts as a cancel, so a negative index never reaches the
  // caller.
  if (dialog.exec() != QDialog::Accepted || dialog.ChosenRow() < 0) return false;
  *chosen = dialog.ChosenRow();
  return true;
}

// The dialog works on the device itself, so there is no value to copy back and only the answer is
// returned.
bool QtCaptureDialogs::EditControls(QWidget* parent, CaptureDevice& device) {
  SourceControlsDialog dialog(device, parent);
  return dialog.exec() == QDialog::Accepted;
}

bool QtCaptureDialogs::ChooseFormat(QWidget* parent, const std::vector<FormatOption>& offered,
                                    VideoFormat* format) {
  CaptureFormatDialog dialog(offered, *format, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  *format = dialog.Chosen();
  return true;
}

bool QtCaptureDialogs::ChooseAudio(QWidget* parent, const std::vector<AudioInputOption>& inputs,
                                   AudioSettings* audio) {
  AudioFormatDialog dialog(inputs, *audio, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  *audio = dialog.Chosen();
  return true;
}

bool QtCaptureDialogs::ChooseCompression(QWidget* parent, const std::vector<VideoCodec>& offered,
                                         Compression* compression) {
  CompressionDialog dialog(offered, *compression, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  *compression = dialog.Chosen();
  return true;
}

}  // namespace video::engine::capture
