#pragma once
// The driver dialogs, as questions with answers. The engine asks; the Qt
// implementation shows modal dialogs, a scripted one answers in tests.
// Every function is called on the GUI thread and returns false when the user
// cancels (nothing is then changed).

#include <QStringList>
#include <vector>

#include "capture/capture_settings.h"

class QWidget;

namespace video::engine::capture {

class CaptureDevice;

class CaptureDialogs {
 public:
  virtual ~CaptureDialogs() = default;

  // sources: the names in the catalog's order; *chosen comes in as the
  // preselected row and goes out as the chosen one.
  virtual bool ChooseSource(QWidget* parent, const QStringList& sources, int* chosen) = 0;
  // The device's controls, applied live through device.SetControl while the
  // dialog is open; on cancel the implementation restores the values it
  // found.
  virtual bool EditControls(QWidget* parent, CaptureDevice& device) = 0;
  virtual bool ChooseFormat(QWidget* parent, const std::vector<FormatOption>& offered,
                            VideoFormat* format) = 0;
  virtual bool ChooseAudio(QWidget* parent, const std::vector<AudioInputOption>& inputs,
                           AudioSettings* audio) = 0;
  // offered: the codecs this machine can encode.
  virtual bool ChooseCompression(QWidget* parent, const std::vector<VideoCodec>& offered,
                                 Compression* compression) = 0;
};

}  // namespace video::engine::capture
