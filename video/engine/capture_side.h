#pragma once
// The capture-device side of the engine (mode 0): the chosen source and the
// user's dialog choices, the open capture session with its preview, the
// recording, and file playback. VideoEngine's capture members forward here;
// results are error codes (None on success) that the engine turns into its
// truth values and LastError.
//
// Choices made in the dialogs last as long as this object (the program's
// run) and are re-applied whenever a source is opened again; nothing is
// saved.

#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>

#include "video/engine/capture/capture_dialogs.h"
#include "video/engine/capture/capture_session.h"
#include "capture/device_catalog.h"
#include "video/engine/capture/playback_player.h"
#include "capture/recording_writer.h"
#include "video/recording_progress.h"
#include "video/video_errors.h"

class QWidget;

namespace video::engine {

class VideoArea;

struct CaptureSide {
  CaptureSide();
  // Finishes a running recording (the file is complete) and closes the
  // source and the playback file.
  ~CaptureSide();

  // --- Source and dialogs (GUI thread) --------------------------------------
  VideoError SelectDriver(QWidget* parent);
  // Opens the chosen source and shows its pictures in `area` while the
  // preview is on. A source that stays silent gives DeviceBusy within seconds.
  VideoError Init(VideoArea* area);
  // Finishes a recording, closes the source and any playback file. Nothing
  // open is no failure; a recording that could not be finished is.
  VideoError Close();
  void SetPreview(bool on);
  VideoError ShowSourceDialog(QWidget* parent);
  VideoError ShowFormatDialog(QWidget* parent);
  VideoError ShowAudioDialog(QWidget* parent);
  VideoError ShowCompressionDialog(QWidget* parent);

  // --- Recording ------------------------------------------------------------
  VideoError SetRecordFile(const QString& fileName);
  VideoError StartRecording();
  // Ends the recording and finishes its file (trailer, index, closed), and
  // reports how the recording went: a full disk, a write failure, a camera
  // that went away (its file is finished all the same). With nothing to
  // stop it succeeds, so that a caller never gets stuck in "recording".
  VideoError StopRecording();
  // The same for a recording still running (called after StopRecording it
  // has nothing left to do and succeeds).
  VideoError FinishRecording();
  bool Recording() const { return recording != nullptr; }
  // The running recording's figures, or the last one's.
  RecordingProgress Progress() const;

  // --- Playback -------------------------------------------------------------
  VideoError OpenPlayback(const QString& fileName, VideoArea* area);
  VideoError StartPlayback();
  VideoError StopPlayback();
  VideoError ClosePlayback();
  VideoError InitPlayback();

  // What the user chose for one source, re-applied when it is opened again.
  struct SourceChoices {
    capture::VideoFormat format;              // empty fields: the device's defaults
    std::map<int, int> controlValues;         // control id -> value
  };

  std::unique_ptr<capture::DeviceCatalog> catalog;
  std::unique_ptr<capture::CaptureDialogs> dialogs;
  std::map<QString, SourceChoices> sourceChoices;  // by source name
  capture::AudioSettings audio;
  capture::Compression compression;
  bool audioFlag = false;
  bool noAudioChosen = false;  // "No audio" was the last choice in the Audio dialog
  bool previewOn = false;
  QString recordFile;
  // Called when a running recording ends by itself (write failure, device
  // gone), on any thread; the engine passes it on to the GUI thread.
  std::function<void(VideoError)> recordingEnded;
  RecordingProgress lastRecording;

  // Declared in this order so that the session (which reads the device and
  // feeds the recording) goes first.
  std::unique_ptr<capture::CaptureDevice> device;
  std::shared_ptr<capture::RecordingWriter> recording;
  std::unique_ptr<capture::CaptureSession> session;
  std::unique_ptr<capture::PlaybackPlayer> playback;
  QPointer<VideoArea> area;

 private:
  VideoError OpenSession(bool withAudio);
  void CloseSession();
};

}  // namespace video::engine
