#include "video/engine/video_engine.h"

#include "video/engine/capture_side.h"
#include "video/engine/file_side.h"
#include "video/engine/video_area.h"

namespace video::engine {

VideoEngine::VideoEngine(QObject* parent)
    : VideoControl(parent),
      choices_(std::make_unique<DialogChoices>()),
      area_(new engine::VideoArea),
      file_(std::make_unique<FileSide>()),
      capture_(std::make_unique<CaptureSide>()) {
  connect(area_, &engine::VideoArea::Clicked, this, &VideoControl::Event9);
}

VideoEngine::~VideoEngine() {
  if (area_ && !area_->parent()) delete area_;
}

void VideoEngine::SetStartupFile(const QString&) {}
void VideoEngine::SetChoices(std::unique_ptr<UserChoices> choices) { choices_ = std::move(choices); }

bool VideoEngine::Fail(VideoError code) {
  error_ = code;
  return false;
}
bool VideoEngine::Succeed() { return true; }

QWidget* VideoEngine::VideoArea() { return area_; }
std::int16_t VideoEngine::Mode() const { return mode_; }
void VideoEngine::SetMode(std::int16_t mode) { mode_ = mode; }
void VideoEngine::SetFlag3(bool) {}
bool VideoEngine::StartSource() { return Fail(VideoError::NoSource); }
bool VideoEngine::Stop() { return Fail(VideoError::NoSource); }
bool VideoEngine::RewindSource() { return Fail(VideoError::NoSource); }
bool VideoEngine::StepBack() { return Fail(VideoError::NoSource); }
void VideoEngine::Option16(bool) {}
std::int32_t VideoEngine::FrameCount() { return 0; }
bool VideoEngine::Close() { return true; }
std::int32_t VideoEngine::CurrentFrame() { return 0; }
bool VideoEngine::Member28() { return true; }
bool VideoEngine::Init() { return Fail(VideoError::NoFileChosen); }
void VideoEngine::Display(ImageHandle) {}
bool VideoEngine::SaveImageBMP(ImageHandle, const QString&) { return Fail(VideoError::BadHandle); }
void VideoEngine::ReleaseImage(ImageHandle image) { images_.Release(image); }
ImageHandle VideoEngine::CreateGreyImage() { return images_.Create(ImageKind::Grey, 320, 240); }
ImageHandle VideoEngine::CreateImage() { return images_.Create(ImageKind::Colour, 320, 240); }
std::int32_t VideoEngine::Capture(ImageHandle) { return 0; }
std::int32_t VideoEngine::ImageWidth(ImageHandle image) {
  auto* i = images_.Get(image);
  return i ? i->pixels.cols : 0;
}
std::int32_t VideoEngine::ImageHeight(ImageHandle image) {
  auto* i = images_.Get(image);
  return i ? i->pixels.rows : 0;
}
std::int32_t VideoEngine::LastError() const { return static_cast<std::int32_t>(error_); }
bool VideoEngine::CopyToClipboard(ImageHandle) { return Fail(VideoError::BadHandle); }
bool VideoEngine::SaveImageJPG(ImageHandle, std::int32_t, const QString&) { return Fail(VideoError::BadHandle); }
QImage VideoEngine::GetPicture(ImageHandle) { return {}; }
void VideoEngine::AviCloseWrite() {}
void VideoEngine::AviWriteFrame(ImageHandle) {}
void VideoEngine::AviFrameRate(std::int32_t) {}
bool VideoEngine::AviOpenWrite(const QString&, ImageHandle, bool) { return Fail(VideoError::CannotWrite); }
bool VideoEngine::Member90(ImageHandle) { return true; }

}  // namespace video::engine
