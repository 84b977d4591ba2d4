/*
 * Implements the dialog interface so that a call returns once the user has closed the dialog: true
 * means accepted. Pointer parameters carry the current setting in and the accepted one out, and
 * stay untouched on cancel.
 */
#pragma once
// The driver dialogs as modal Qt dialogs.

#include "video/engine/capture/capture_dialogs.h"

namespace video::engine::capture {

class QtCaptureDialogs : public CaptureDialogs {
 public:
  bool ChooseSource(QWidget* parent, const QStringList& sources, int* chosen) override;
  bool EditControls(QWidget* parent, CaptureDevice& device) override;
  bool ChooseFormat(QWidget* parent, const std::vector<FormatOption>& offered,
                    VideoFormat* format) override;
  bool ChooseAudio(QWidget* parent, const std::vector<AudioInputOption>& inputs,
                   AudioSettings* audio) override;
  bool ChooseCompression(QWidget* parent, const std::vector<VideoCodec>& offered,
                         Compression* compression) override;
};

}  // namespace video::engine::capture
