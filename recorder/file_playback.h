#pragma once
// The Play group of the recorder: loads the file named in the Play box,
// plays, stops, rewinds and unloads it. The control's end-of-playback event
// acts as "St&op", whatever the buttons show.
//
// GUI thread only. A failed call shows its error text and ends the handler;
// steps taken before it are not undone.

namespace video {
class VideoControl;
}

namespace recorder {

class CameraRecording;
class RecorderPanel;

class FilePlayback {
 public:
  // All three outlive this object; camera gives ResetControls.
  FilePlayback(video::VideoControl& video, RecorderPanel& panel, CameraRecording& camera);

  // "&Load Video": closes any source (a chosen camera too) before opening.
  void OnInitFromFileClick();
  // "&Playback": StartPlayback, InitPlayback, StartPlayback, each only after
  // the one before succeeded.
  void OnStartPbClick();
  void OnStopPbClick();
  void OnRewindClick();
  // "&UnLoad Video": hides the video area once the file is closed, even when
  // the source's Close then fails.
  void OnCloseClick();
  // End of playback.
  void OnEvent13();

 private:
  void ReportError();

  video::VideoControl& video_;
  RecorderPanel& panel_;
  CameraRecording& camera_;
};

}  // namespace recorder
