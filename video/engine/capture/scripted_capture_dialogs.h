#pragma once
// Driver dialogs that answer from a script and note what they were offered,
// so that tests (and anything else that must not block) drive the engine.

#include <optional>
#include <utility>
#include <vector>

#include "video/engine/capture/capture_dialogs.h"

namespace video::engine::capture {

class ScriptedCaptureDialogs : public CaptureDialogs {
 public:
  // --- The script: unset answers accept what is preselected. ---------------
  bool cancelAll = false;
  std::optional<int> sourceRow;            // a row of the offered list
  std::optional<QString> sourceName;       // or a source by its name
  std::vector<std::pair<int, int>> controlValues;  // (control id, value), in order
  std::optional<VideoFormat> format;
  std::optional<AudioSettings> audio;
  std::optional<Compression> compression;

  // --- What the dialogs were shown. ------------------------------------------
  QStringList offeredSources;
  std::vector<ControlInfo> offeredControls;
  std::vector<FormatOption> offeredFormats;
  std::vector<AudioInputOption> offeredAudioInputs;
  std::vector<VideoCodec> offeredCodecs;
  int preselectedSource = -1;
  VideoFormat shownFormat;  // preselected in the format dialog
  AudioSettings shownAudio;
  Compression shownCompression;
  int timesAsked = 0;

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
