#pragma once
// The one real video control: FFmpeg's libraries for files and cameras,
// OpenCV matrices for image buffers, Qt for the video area and dialogs.
// Everything here is called on the GUI thread; worker threads, where a
// side needs them, stay inside the engine and report back through queued
// signals.

#include <QPointer>
#include <array>
#include <memory>

#include "video/engine/image_store.h"
#include "video/engine/user_choices.h"
#include "video/video_control.h"
#include "video/video_errors.h"

namespace video::engine {
namespace capture {
class CaptureDialogs;
class DeviceCatalog;
}  // namespace capture

class VideoArea;
struct FileSide;
struct CaptureSide;

class VideoEngine : public VideoControl {
  Q_OBJECT
 public:
  explicit VideoEngine(QObject* parent = nullptr);
  ~VideoEngine() override;  // finalises every open writer and recording

  // A file named on the command line: the first Init in file mode opens it
  // without asking.
  void SetStartupFile(const QString& fileName);
  // Replaces the dialogs that ask the user (tests).
  void SetChoices(std::unique_ptr<UserChoices> choices);
  // Decoder threads for spools opened from now on: 0 (the default) lets
  // FFmpeg use frame and slice threads, 1 decodes on the GUI thread only.
  void SetDecodeThreads(int threads);
  // Replace the driver dialogs and the list of capture sources (tests, and
  // anything that must not block on a dialog). Defined with the capture side.
  void SetCaptureDialogs(std::unique_ptr<capture::CaptureDialogs> dialogs);
  void SetCaptureCatalog(std::unique_ptr<capture::DeviceCatalog> catalog);
  // The image buffers, shared with the image tools.
  ImageStore& Images() { return images_; }

  QWidget* VideoArea() override;
  std::int16_t Mode() const override;
  void SetMode(std::int16_t mode) override;
  // Flag3 true says the caller's image buffers exist and frames will be
  // asked for next: the frame at the current position is decoded into the
  // reader's cache now, so the first Capture does not also pay for starting
  // the decoder. Position and results are unchanged; false does nothing.
  void SetFlag3(bool on) override;
  void SetAudioFlag(bool on) override;
  bool SelectDriver() override;
  bool StartSource() override;
  // Also finalises both writers: the view recording and a running splice's
  // file belong to the playback that Stop ends.
  bool Stop() override;
  bool ShowFormatDialog() override;
  bool RewindSource() override;
  // One frame back and forget the last frame read; false (AtFirstFrame) at
  // the first frame, where the position stays.
  bool StepBack() override;
  // Option16: auto-display. True: every colour Capture also shows its frame
  // in the video area. False (the default, and what the editor sets at its
  // start-up) leaves showing to Display.
  void Option16(bool on) override;
  std::int32_t FrameCount() override;
  bool Close() override;
  std::int32_t CurrentFrame() override;
  void Preview(bool on) override;
  // Finalises an open colour writer: called before every splice file is
  // opened, so a short splice that was never closed is finished here and its
  // frames never reach the next kept file.
  bool Member28() override;
  // File mode: opens the file named by SetStartupFile on the first call,
  // else asks with UserChoices::ChooseSpool; a cancelled choice fails with
  // NoFileChosen. Capture-device mode: opens the chosen device.
  bool Init() override;
  void Display(ImageHandle image) override;
  bool SaveImageBMP(ImageHandle image, const QString& fileName) override;
  void ReleaseImage(ImageHandle image) override;
  ImageHandle CreateGreyImage() override;
  ImageHandle CreateImage() override;
  // The position rule. A Capture into a COLOUR image decodes the frame at
  // the current position, keeps it as "the last frame read", and moves the
  // position one on. A Capture into a GREY image converts the last frame
  // read (the one just shown) without moving. If no frame has been read
  // since the last positioning (Init, RewindSource, StepBack), a grey
  // Capture reads like a colour one. So after showing frame k, CurrentFrame
  // is k + 1, and Back (two StepBack, one Capture) shows frame k - 1.
  // The image takes the frame's size. A frame that cannot be decoded answers
  // 0 (DecodeFailed) and is passed over: the position still moves on, so
  // playing always reaches the end, and the last frame read stays the one
  // before it (what the player still shows), which the grey Capture then
  // converts. At the end: 0 (EndOfSource).
  std::int32_t Capture(ImageHandle image) override;
  std::int32_t ImageWidth(ImageHandle image) override;
  std::int32_t ImageHeight(ImageHandle image) override;
  std::int32_t LastError() const override;
  bool CopyToClipboard(ImageHandle image) override;
  bool SaveImageJPG(ImageHandle image, std::int32_t quality, const QString& fileName) override;
  QImage GetPicture(ImageHandle image) override;
  // AVI writers (MJPEG, see AviWriter). The editor's calls name no file, so
  // a writer belongs to the KIND of the image given to AviOpenWrite: the
  // editor opens splice files with a colour image and the view recording
  // with a grey view image. At most one writer per kind is open.
  //  - AviOpenWrite for a kind with an open writer finalises that one first
  //    (so the same path can be reopened: the new file replaces it), as it
  //    does a writer of the other kind on the same file. It refuses the open
  //    spool's own file. compressionDialog is ignored: the codec is fixed.
  //  - AviWriteFrame(h) goes to the open writer of h's kind, scaled to its
  //    size; with none open nothing happens.
  //  - AviCloseWrite and Member28 finalise the colour writer, Stop both.
  //  - Every writer is finalised when the control is destroyed and when the
  //    application quits.
  // The rate is AviFrameRate's last positive value, 25 until one is set; it
  // applies to writers opened afterwards.
  void AviCloseWrite() override;
  void AviWriteFrame(ImageHandle image) override;
  void AviFrameRate(std::int32_t framesPerSecond) override;
  bool AviOpenWrite(const QString& fileName, ImageHandle image, bool compressionDialog) override;
  // Member90 (between the two writes of each splice frame): has the colour
  // writer hand the frames written so far to the operating system, so a
  // crash in the middle of a splice keeps them. It only queues the request
  // for the writer's thread (no waiting, no disk sync): cheap.
  bool Member90(ImageHandle image) override;
  bool ShowSourceDialog() override;
  bool ShowAudioDialog() override;
  bool StartRecording() override;
  bool SetRecordFile(const QString& fileName) override;
  bool StopRecording() override;
  RecordingProgress CurrentRecording() const override;
  bool ShowCompressionDialog() override;
  bool Member66() override;
  bool OpenPlayback(const QString& fileName) override;
  bool StartPlayback() override;
  bool StopPlayback() override;
  bool ClosePlayback() override;
  bool InitPlayback() override;

 private:
  // GUI thread: a recording's writer or device failed; raises RecordingEnded.
  void OnRecordingEnded(VideoError error);
  bool Fail(VideoError code);  // sets LastError, returns false
  bool Succeed();              // clears nothing; returns true
  bool Report(VideoError code);  // Succeed for None, else Fail
  ImageHandle CreateImageOf(ImageKind kind);
  bool SavePictureAs(ImageHandle image, const QString& fileName, const char* format, int quality);
  // Shows the image in the video area (area_ is set).
  void ShowOnArea(StoredImage& stored);

  ImageStore images_;
  std::unique_ptr<UserChoices> choices_;
  // Owned by the window it is placed in once reparented; deleted by the
  // engine only while it has no parent.
  QPointer<engine::VideoArea> area_;
  // The buffers the area's pictures are written into, taken in turn.
  std::array<QImage, 2> screenPictures_;
  std::int16_t mode_ = 0;
  VideoError error_ = VideoError::None;
  std::unique_ptr<FileSide> file_;        // video_engine.cpp
  std::unique_ptr<CaptureSide> capture_;  // video_engine_capture.cpp
};

}  // namespace video::engine
