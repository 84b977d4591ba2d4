#pragma once
// The one real video control: FFmpeg's libraries for files and cameras,
// OpenCV matrices for image buffers, Qt for the video area and dialogs.
// Everything here is called on the GUI thread; worker threads, where a
// side needs them, stay inside the engine and report back through queued
// signals.

#include <QPointer>
#include <memory>

#include "video/engine/image_store.h"
#include "video/engine/user_choices.h"
#include "video/video_control.h"
#include "video/video_errors.h"

namespace video::engine {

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
  // The image buffers, shared with the image tools.
  ImageStore& Images() { return images_; }

  QWidget* VideoArea() override;
  std::int16_t Mode() const override;
  void SetMode(std::int16_t mode) override;
  void SetFlag3(bool on) override;
  void SetAudioFlag(bool on) override;
  bool SelectDriver() override;
  bool StartSource() override;
  bool Stop() override;
  bool ShowFormatDialog() override;
  bool RewindSource() override;
  bool StepBack() override;
  void Option16(bool on) override;
  std::int32_t FrameCount() override;
  bool Close() override;
  std::int32_t CurrentFrame() override;
  void Preview(bool on) override;
  bool Member28() override;
  bool Init() override;
  void Display(ImageHandle image) override;
  bool SaveImageBMP(ImageHandle image, const QString& fileName) override;
  void ReleaseImage(ImageHandle image) override;
  ImageHandle CreateGreyImage() override;
  ImageHandle CreateImage() override;
  std::int32_t Capture(ImageHandle image) override;
  std::int32_t ImageWidth(ImageHandle image) override;
  std::int32_t ImageHeight(ImageHandle image) override;
  std::int32_t LastError() const override;
  bool CopyToClipboard(ImageHandle image) override;
  bool SaveImageJPG(ImageHandle image, std::int32_t quality, const QString& fileName) override;
  QImage GetPicture(ImageHandle image) override;
  void AviCloseWrite() override;
  void AviWriteFrame(ImageHandle image) override;
  void AviFrameRate(std::int32_t framesPerSecond) override;
  bool AviOpenWrite(const QString& fileName, ImageHandle image, bool compressionDialog) override;
  bool Member90(ImageHandle image) override;
  bool ShowSourceDialog() override;
  bool ShowAudioDialog() override;
  bool StartRecording() override;
  bool SetRecordFile(const QString& fileName) override;
  bool StopRecording() override;
  bool ShowCompressionDialog() override;
  bool Member66() override;
  bool OpenPlayback(const QString& fileName) override;
  bool StartPlayback() override;
  bool StopPlayback() override;
  bool ClosePlayback() override;
  bool InitPlayback() override;

 private:
  bool Fail(VideoError code);  // sets LastError, returns false
  bool Succeed();              // clears nothing; returns true

  ImageStore images_;
  std::unique_ptr<UserChoices> choices_;
  // Owned by the window it is placed in once reparented; deleted by the
  // engine only while it has no parent.
  QPointer<engine::VideoArea> area_;
  std::int16_t mode_ = 0;
  VideoError error_ = VideoError::None;
  std::unique_ptr<FileSide> file_;        // video_engine.cpp
  std::unique_ptr<CaptureSide> capture_;  // video_engine_capture.cpp
};

}  // namespace video::engine
