#pragma once
// The camera side of the recorder: choosing a camera, its driver dialogs,
// and recording it into the file named in the Record box.
//
// Every handler runs on the GUI thread. A failed call of the video control
// shows its error text (with the handler's prefix) and ends the handler,
// leaving buttons and video area as they are at that moment.

#include <QString>
#include <QTimer>

namespace video {
class VideoControl;
}

namespace recorder {

class RecorderPanel;

class CameraRecording {
 public:
  // Both outlive this object.
  CameraRecording(video::VideoControl& video, RecorderPanel& panel);

  // "&Choose Camera": reaches Camera chosen even when InitCamera failed.
  void OnSetDriverClick();
  void OnShowSourceClick();
  void OnShowFormatClick();
  void OnShowAudioClick();
  void OnShowCompClick();
  // "&Start": shows the video area first, whatever follows.
  void OnStartClick();
  // "Sto&p": hides the video area once the recording ended, even when the
  // following Close fails. A recording that failed just before (full disk,
  // camera gone) is over all the same: its error and what the file keeps
  // are shown, and the buttons go on to Idle as after any Stop.
  void OnStopClick();
  // The control's RecordingEnded: the recording stopped by itself. Goes
  // through Stop's steps at once and shows what happened and what was kept.
  void OnRecordingEnded(std::int32_t errorCode);

  // Closes the source and sets Idle; a failed Close keeps the buttons.
  // Leaves the video area to the caller.
  void ResetControls();
  // Closes and re-opens the source in the current mode, turns the preview
  // on and deletes the file named in the Record box if it is an empty
  // regular file (never a recording, folder, link or device); failures are
  // ignored. Lets pending events run before it returns.
  void InitCamera();

 private:
  void ReportError(const QString& prefix = {});
  // While recording, the status bar shows the figures once a second.
  void ShowProgress();
  void FinishAfterStop(const QString& errorText);

  video::VideoControl& video_;
  RecorderPanel& panel_;
  QTimer progressTimer_;
};

}  // namespace recorder
