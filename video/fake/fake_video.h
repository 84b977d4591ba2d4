#pragma once
// Scriptable stand-ins for the video control and the image tools, for tests.
// Scripted results go in, a log of every call comes out.
//
//   FakeVideo fake;
//   fake.script.Queue("Init", {0});    // next Init answers 0 (false)
//   fake.SetError(7);                  // LastError() answers 7
//   ... drive the handler ...
//   EXPECT_EQ(fake.log.Names(), QStringList({"Close", "Init"}));
//
// Without a script, truth-valued members answer 1, Create*Image hands out
// 1, 2, 3, ..., Capture answers 1, FrameCount 250.
//
// The fake keeps the rules that video_control.h states, so a handler that
// breaks them fails here and not only on the real engine:
//  - the position rule: a Capture into a colour image (or one the fake did
//    not create) that answers > 0 moves the position one on, up to the
//    frame count; a Capture into a grey image moves it only when no frame
//    was read since the last positioning (Init, RewindSource, StepBack);
//  - the writers: one per image kind, opened, written, flushed and
//    finalised by the calls the header names. Writers() lists every writer
//    opened, in order, with the frames that reached it.

#include <QHash>
#include <QStringList>
#include <deque>
#include <memory>

#include "video/image_tools.h"
#include "video/video_control.h"

namespace video::fake {

struct Call {
  int member;
  QString name;
  QStringList args;
  QString Text() const;  // "Capture(3)"
};

class CallLog {
 public:
  void Add(int member, const QString& name, QStringList args = {});
  const std::vector<Call>& Calls() const { return calls_; }
  QStringList Names() const;  // {"Close", "Init", ...}
  QStringList Texts() const;  // {"Close()", "Capture(3)", ...}
  QStringList TextsOf(const QString& name) const;
  int Count(const QString& name) const;
  void Clear() { calls_.clear(); }

 private:
  std::vector<Call> calls_;
};

// Results queued per member name; an empty queue falls back to the default.
class Script {
 public:
  void Queue(const QString& name, std::initializer_list<std::int32_t> results);
  void SetDefault(const QString& name, std::int32_t result) { defaults_[name] = result; }
  std::int32_t Next(const QString& name, std::int32_t fallback);

 private:
  QHash<QString, std::deque<std::int32_t>> queued_;
  QHash<QString, std::int32_t> defaults_;
};

enum class ImageKind { Colour, Grey };

// One AVI writer as the fake models it.
struct FakeWriter {
  QString fileName;
  ImageKind kind;
  std::vector<ImageHandle> frames;  // the images written, in order
  int flushes = 0;                  // Member90 while open
  bool open = true;
};

class FakeVideo : public VideoControl {
  Q_OBJECT
 public:
  explicit FakeVideo(QObject* parent = nullptr);
  ~FakeVideo() override;

  CallLog log;
  Script script;
  const std::vector<FakeWriter>& Writers() const { return writers_; }
  // Every frame written into a writer on this file, over all its opens.
  std::vector<ImageHandle> FramesIn(const QString& fileName) const;
  // The writer of this kind that is open now, or null.
  const FakeWriter* OpenWriter(ImageKind kind) const;
  void SetError(std::int32_t code) { error_ = code; }
  void SetFrameCount(std::int32_t n) { frameCount_ = n; }
  void SetCurrentFrame(std::int32_t n) { position_ = n; }
  void SetPictureSize(QSize size) { pictureSize_ = size; }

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
  bool Truth(int member, const QString& name, QStringList args = {});
  FakeWriter* OpenWriterOf(ImageKind kind);
  void Finalise(FakeWriter* writer);

  std::unique_ptr<QWidget> area_;
  QHash<ImageHandle, ImageKind> kinds_;  // the images the fake created and has not released
  std::vector<FakeWriter> writers_;
  bool frameRead_ = false;  // a frame was read since the last positioning
  std::int16_t mode_ = 0;
  std::int32_t error_ = 0;
  std::int32_t frameCount_ = 250;
  std::int32_t position_ = 0;
  ImageHandle nextHandle_ = 1;
  QSize pictureSize_{32, 24};
};

// Shares the call log of a FakeVideo, so one log shows the order of calls
// across both components.
class FakeTools : public ImageTools {
 public:
  explicit FakeTools(CallLog& log) : log_(log) {}
  Script script;

  bool SobelFilter(ImageHandle source, ImageHandle destination) override;
  bool TopologyImage(ImageHandle grey, ImageHandle sobel, ImageHandle destination) override;
  bool MotionImage(ImageHandle source, ImageHandle destination) override;
  bool ApplyThreshold(ImageHandle source, std::int16_t level, ImageHandle destination) override;
  bool BandFilter(ImageHandle source, std::int16_t low, std::int16_t high, ImageHandle destination) override;
  void DrawText(ImageHandle image, const QString& text, std::int32_t x, std::int32_t y) override;
  void SetTextStyle(ImageHandle image, const QString& fontName, std::int16_t size,
                    std::int16_t component1, std::int16_t component2, std::int16_t component3) override;
  std::int32_t SumRect(ImageHandle image, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height) override;

 private:
  bool Truth(int member, const QString& name, QStringList args);
  CallLog& log_;
};

}  // namespace video::fake
