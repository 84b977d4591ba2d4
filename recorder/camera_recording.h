#pragma once
// The camera side of the recorder: choosing a camera, its driver dialogs,
// and recording it into the file named in the Record box.
//
// Every handler runs on the GUI thread. A failed call of the video control
// shows its error text (with the handler's prefix) and ends the handler,
// leaving buttons and video area as they are at that moment.

#include <QString>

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
  // following Close fails.
  void OnStopClick();

  // Closes the source and sets Idle; a failed Close keeps the buttons.
  // Leaves the video area to the caller.
  void ResetControls();
  // Closes and re-opens the source in the current mode, turns the preview
  // on and deletes the file named in the Record box: only a regular file,
  // never a folder, link, device or anything else; failures are ignored.
  // Lets pending events run before it returns.
  void InitCamera();

 private:
  void ReportError(const QString& prefix = {});

  video::VideoControl& video_;
  RecorderPanel& panel_;
};

}  // namespace recorder
