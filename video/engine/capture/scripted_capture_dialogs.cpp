#include "video/engine/capture/scripted_capture_dialogs.h"

#include "capture/capture_device.h"

namespace video::engine::capture {

bool ScriptedCaptureDialogs::ChooseSource(QWidget*, const QStringList& sources, int* chosen) {
  ++timesAsked;
  offeredSources = sources;
  preselectedSource = *chosen;
  if (cancelAll) return false;
  // A name wins over a row when both are set. One that is not in the list ends like a cancel, with
  // *chosen unchanged.
  if (sourceName) {
    const int row = sources.indexOf(*sourceName);
    if (row < 0) return false;
    *chosen = row;
  } else if (sourceRow) {
    if (*sourceRow < 0 || *sourceRow >= sources.size()) return false;
    *chosen = *sourceRow;
  }
  return true;
}

bool ScriptedCaptureDialogs::EditControls(QWidget*, CaptureDevice& device) {
  ++timesAsked;
  offeredControls = device.Controls();
  if (cancelAll) return false;
  // The result of SetControl is not looked at, so a refused value does not stop the ones after it.
  for (const auto& [id, value] : controlValues) device.SetControl(id, value);
  return true;
}

bool ScriptedCaptureDialogs::ChooseFormat(QWidget*, const std::vector<FormatOption>& offered,
                                          VideoFormat* chosen) {
  ++timesAsked;
  offeredFormats = offered;
  shownFormat = *chosen;
  if (cancelAll) return false;
  if (format) *chosen = *format;
  return true;
}

bool ScriptedCaptureDialogs::ChooseAudio(QWidget*, const std::vector<AudioInputOption>& inputs,
                                         AudioSettings* chosen) {
  ++timesAsked;
  offeredAudioInputs = inputs;
  shownAudio = *chosen;
  if (cancelAll) return false;
  if (audio) *chosen = *audio;
  return true;
}

bool ScriptedCaptureDialogs::ChooseCompression(QWidget*, const std::vector<VideoCodec>& offered,
                                               Compression* chosen) {
  ++timesAsked;
  offeredCodecs = offered;
  shownCompression = *chosen;
  if (cancelAll) return false;
  if (compression) *chosen = *compression;
  return true;
}

}  // namespace video::engine::capture
