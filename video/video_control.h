#pragma once
// The video control as both programs see it: a video area in the window, a
// source (camera or file), image buffers named by handles, AVI writing,
// picture export and file playback. Each method carries the member number
// under which the control is documented; the number is for reading only.
//
// Threads: every method is called on the GUI thread, and both events are
// emitted on the GUI thread.
//
// Results: methods that can fail return a truth value (true on success) and
// leave an error code for LastError(). Image handles are 32-bit integers;
// 0 means "none" and is never a valid handle.

#include <QImage>
#include <QObject>
#include <QString>
#include <cstdint>

#include "video/recording_progress.h"

class QWidget;

namespace video {

using ImageHandle = std::int32_t;

// The two values of Mode (member 2).
inline constexpr std::int16_t kCaptureDeviceMode = 0;  // a capture device ("VfW - mode")
inline constexpr std::int16_t kFileMode = 1;           // frames read one by one from a file ("AVI - mode")

class VideoControl : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~VideoControl() override = default;

  // The video area (320 x 240) that the window places and shows or hides.
  // Owned by the control; the window may reparent it.
  virtual QWidget* VideoArea() = 0;

  // --- Source and mode -------------------------------------------------------

  // 2: kCaptureDeviceMode or kFileMode. Set before a source is opened; the
  // editor runs its frame functions only in kFileMode.
  virtual std::int16_t Mode() const = 0;
  virtual void SetMode(std::int16_t mode) = 0;
  // 3: true tells the control that the caller's image buffers exist and
  // frames will be asked for next, so it may get the frame at the current
  // position ready (the editor sets it once per Spool Load, after creating
  // its buffers). It changes no position and no result; false does nothing.
  virtual void SetFlag3(bool on) = 0;
  // 7: record audio with the next recording.
  virtual void SetAudioFlag(bool on) = 0;
  // 8: lets the user choose a capture source; true once one is chosen.
  virtual bool SelectDriver() = 0;
  // 9: prepares the open source for reading; true when playback may begin.
  virtual bool StartSource() = 0;
  // 10: stops reading the source; also finalises both writers: the view
  // recording and a splice's file belong to the playback that Stop ends.
  virtual bool Stop() = 0;
  // 12: the capture format dialog.
  virtual bool ShowFormatDialog() = 0;
  // 13: moves the position back to the first frame.
  virtual bool RewindSource() = 0;
  // 15: moves the position one frame back (not before the first frame).
  virtual bool StepBack() = 0;
  // 16: auto-display. True: every Capture into a colour image also shows
  // the frame in the video area. False (the default; the editor sets it at
  // start-up) leaves showing to Display, so a frame shows exactly once.
  virtual void Option16(bool on) = 0;
  // 17: number of frames of the open file, 32-bit; 0 with no file.
  virtual std::int32_t FrameCount() = 0;
  // 19: releases the current source; succeeds also when none is open.
  virtual bool Close() = 0;
  // 20: 0-based index of the current position, 32-bit.
  virtual std::int32_t CurrentFrame() = 0;
  // 23: live picture of the capture source in the video area.
  virtual void Preview(bool on) = 0;
  // 28: finalises the colour writer if one is open (see AVI writing); the
  // view recording's grey writer stays open. The editor calls it before it
  // opens each splice file, so a short splice that was never closed is
  // finished here and its frames never reach the next kept file.
  virtual bool Member28() = 0;
  // 30: opens the source in the current Mode; in file mode the control itself
  // chooses the file (a file named on the command line first, else a dialog).
  virtual bool Init() = 0;

  // --- Images ----------------------------------------------------------------

  // 31: shows the image in the video area, scaled to it.
  virtual void Display(ImageHandle image) = 0;
  // 32: writes the image as a bitmap; an empty name asks the user.
  virtual bool SaveImageBMP(ImageHandle image, const QString& fileName) = 0;
  // 33: frees the image; the handle is never handed out again.
  virtual void ReleaseImage(ImageHandle image) = 0;
  // 34: a new 8-bit grey image of the source's frame size; 0 on failure.
  virtual ImageHandle CreateGreyImage() = 0;
  // 35: a new colour image of the source's frame size; 0 on failure.
  virtual ImageHandle CreateImage() = 0;
  // 38: the position rule. Capture into a COLOUR image reads the frame at
  // the current position into it, keeps it as "the last frame read" and
  // moves the position one frame on. Capture into a GREY image converts the
  // last frame read (the one the caller just showed) without moving; with
  // no frame read since the last positioning (Init, RewindSource,
  // StepBack) it reads like a colour Capture. So after showing frame k,
  // CurrentFrame is k + 1; Next (one colour Capture) shows k + 1, and Back
  // (StepBack twice, one colour Capture) shows k - 1.
  // Result > 0: a frame was read. At the end of the file: 0, no move. A
  // frame that cannot be decoded: 0, and the position still moves on (so
  // playing always reaches the end); the last frame read stays the one
  // before it. The image takes the frame's size.
  virtual std::int32_t Capture(ImageHandle image) = 0;
  // 41, 42: size of the image in pixels; 0 for an unknown handle.
  virtual std::int32_t ImageWidth(ImageHandle image) = 0;
  virtual std::int32_t ImageHeight(ImageHandle image) = 0;
  // 44: code of the last failure, within 16 bits.
  virtual std::int32_t LastError() const = 0;
  // 57: puts the image on the system clipboard.
  virtual bool CopyToClipboard(ImageHandle image) = 0;
  // 59: writes the image as JPEG at quality (0..100); an empty name asks.
  virtual bool SaveImageJPG(ImageHandle image, std::int32_t quality, const QString& fileName) = 0;
  // 60: a picture of the image's current content; later changes to the
  // image do not reach it. A null QImage for an unknown handle.
  virtual QImage GetPicture(ImageHandle image) = 0;

  // --- AVI writing -----------------------------------------------------------
  //
  // Which writer a call reaches. The writing calls name no file, so a writer
  // belongs to the KIND of the image given to AviOpenWrite: the editor opens
  // its splice files with a colour image (the COLOUR writer) and the view
  // recording with a grey view image (the GREY writer). At most one writer
  // of each kind is open.
  //  - AviOpenWrite opens the writer of the image's kind; one of that kind
  //    still open is finalised first (so a path can be opened again and the
  //    new file replaces it), as is a writer of the other kind on the same
  //    file.
  //  - AviWriteFrame(image) appends to the open writer of the image's kind;
  //    with none open it does nothing. A colour frame never reaches the grey
  //    writer's file, nor a grey frame the colour writer's.
  //  - AviCloseWrite and Member28 finalise the colour writer. A close never
  //    reaches the grey writer: the view recording closes at Stop (the
  //    editor's own close comes right before it), and a splice's close that
  //    arrives after a Stop and a new spool load must not cut the new view
  //    recording short.
  //  - Stop finalises both: a splice still running keeps the frames played
  //    up to the Stop, and a later playback (after a rewind, or of another
  //    spool) adds nothing to it.
  //  - Every writer is finalised when the control is destroyed.
  // The writers' files belong to the user once finalised.

  // 48: finalises the colour writer; with none open it does nothing.
  virtual void AviCloseWrite() = 0;
  // 49: appends the image as one frame to the open writer of its kind.
  virtual void AviWriteFrame(ImageHandle image) = 0;
  // 50: frames per second of writers opened from now on.
  virtual void AviFrameRate(std::int32_t framesPerSecond) = 0;
  // 51: opens the writer of the image's kind on the file, for frames shaped
  // like the image. compressionDialog is not used: the codec is fixed.
  virtual bool AviOpenWrite(const QString& fileName, ImageHandle image, bool compressionDialog) = 0;
  // 90: between the two writes of each splice frame: has the colour writer
  // hand the frames written so far to the operating system (no waiting, no
  // disk sync), so a crash in the middle of a splice keeps them. The
  // result says nothing the editor relies on.
  virtual bool Member90(ImageHandle image) = 0;

  // --- Capture-device dialogs and recording ----------------------------------

  // 46: the source's controls (brightness, contrast, ...).
  virtual bool ShowSourceDialog() = 0;
  // 61: the audio input and format.
  virtual bool ShowAudioDialog() = 0;
  // 62: starts recording the capture source into the record file.
  virtual bool StartRecording() = 0;
  // 63: names the file to record into.
  virtual bool SetRecordFile(const QString& fileName) = 0;
  // 64: ends the recording.
  virtual bool StopRecording() = 0;
  // 65: the codec and its quality.
  virtual bool ShowCompressionDialog() = 0;
  // 66: called after a successful StopRecording; finalises the file.
  virtual bool Member66() = 0;

  // --- File playback ---------------------------------------------------------

  // 78: opens a video file for playback.
  virtual bool OpenPlayback(const QString& fileName) = 0;
  // 79: plays the open file in the video area at its own rate.
  virtual bool StartPlayback() = 0;
  // 80: stops playing; the file stays open.
  virtual bool StopPlayback() = 0;
  // 81: closes the playback file.
  virtual bool ClosePlayback() = 0;
  // 82: sets playback back to the start of the open file.
  virtual bool InitPlayback() = 0;

  // Not a numbered member: the running recording's figures (file, length,
  // size, drops), or the last one's once it ended. A control that does not
  // record answers an empty, not running progress.
  virtual RecordingProgress CurrentRecording() const { return {}; }

 signals:
  // Event 9: a mouse click in the video area (button 1 = left).
  void Event9(std::int16_t button, std::int16_t shift, std::int32_t x, std::int32_t y);
  // Event 13: playback reached the end of the file; raised once per end.
  void Event13();
  // Not a numbered event: a recording ended by itself (a write failed, the
  // disk is full, the camera went away) with that error code. Its file is
  // already finished up to the last whole frame; StopRecording is still
  // called to leave the recording state, and reports the same code.
  void RecordingEnded(std::int32_t errorCode);
};

}  // namespace video
