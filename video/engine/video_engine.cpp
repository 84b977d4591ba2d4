/*
 * Carries out the control's file mode and the image operations, and hands device work to the
 * capture side. A handle is looked up in the image store, spool and writer work goes to the file
 * side, and the resulting VideoError passes through Report, which turns it into a bool and keeps a
 * failure for LastError. A success does not reset that code, so it says something only right after
 * a call that failed. Mode 1 is file mode; members that move through a spool refuse any other.
 */
#include "video/engine/video_engine.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include "video/engine/capture_side.h"
#include "video/engine/file_side.h"
#include "video/engine/picture_export.h"
#include "video/engine/video_area.h"

namespace video::engine {
namespace {

// The size of images created while no spool is open, equal to the size the video area starts with.
constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;

// Callers pass the guarded area_ pointer, so once the area is destroyed the dialog simply has no
// parent.
QWidget* ParentOf(QWidget* area) { return area ? area->window() : nullptr; }

}  // namespace

VideoEngine::VideoEngine(QObject* parent)
    : VideoControl(parent),
      choices_(std::make_unique<DialogChoices>()),
      area_(new engine::VideoArea),
      file_(std::make_unique<FileSide>()),
      capture_(std::make_unique<CaptureSide>()) {
  connect(area_, &engine::VideoArea::Clicked, this, &VideoControl::Event9);
  // A program that quits without destroying its window still gets complete
  // files.
  if (QCoreApplication::instance() != nullptr)
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { file_->CloseAllWriters(); });
}

VideoEngine::~VideoEngine() {
  file_->CloseAllWriters();
  // An area with a parent is deleted by that parent. If the window went first, the QPointer is
  // already null here, so nothing is deleted twice.
  if (area_ && !area_->parent()) delete area_;
}

void VideoEngine::SetStartupFile(const QString& fileName) {
  file_->startupFile = fileName;
  // Naming a file again re-arms the one-time open, so the next Init in file mode takes it without
  // asking.
  file_->startupUsed = false;
}
void VideoEngine::SetChoices(std::unique_ptr<UserChoices> choices) { choices_ = std::move(choices); }
// Negative counts become 0, the automatic choice: -3 gives 0, while 1 stays 1.
void VideoEngine::SetDecodeThreads(int threads) { file_->readOptions.decodeThreads = threads < 0 ? 0 : threads; }

// The false result lets a caller record the code and return in one statement. Members that answer
// a number write Fail(...) ? 1 : 0, which comes out as 0.
bool VideoEngine::Fail(VideoError code) {
  error_ = code;
  return false;
}
bool VideoEngine::Succeed() { return true; }

bool VideoEngine::Report(VideoError code) { return code == VideoError::None ? Succeed() : Fail(code); }

QWidget* VideoEngine::VideoArea() { return area_; }
std::int16_t VideoEngine::Mode() const { return mode_; }
void VideoEngine::SetMode(std::int16_t mode) { mode_ = mode; }

void VideoEngine::SetFlag3(bool on) {
  if (on) file_->Prefetch();
}

void VideoEngine::Option16(bool on) { file_->autoDisplay = on; }

bool VideoEngine::StartSource() {
  if (mode_ != 1) return Fail(VideoError::WrongMode);
  // Nothing is started or decoded here; frames are pulled one by one through Capture.
  return file_->SpoolOpen() ? Succeed() : Fail(VideoError::NoSource);
}

bool VideoEngine::Stop() {
  // The playback ends, and with it every file written from it. A splice the
  // editor still counts as running keeps what was played up to here; what a
  // later playback (from a rewind, or of another spool) plays is not part
  // of it.
  const VideoError grey = file_->CloseWriter(ImageKind::Grey);
  // Both writers are closed before either result is examined, so a failing grey file cannot leave
  // the colour file unfinished.
  const VideoError colour = file_->CloseWriter(ImageKind::Colour);
  if (mode_ == 1 && !file_->SpoolOpen()) return Fail(VideoError::NoSource);
  // Only one code can be reported: when both closes fail, it is the grey one.
  return Report(grey != VideoError::None ? grey : colour);
}

bool VideoEngine::RewindSource() {
  if (mode_ != 1) return Fail(VideoError::WrongMode);
  // Called before the position jumps or the source changes, here and in StepBack, Close and Init,
  // even if the move itself then fails.
  images_.BreakContinuity();
  return Report(file_->Rewind());
}

bool VideoEngine::StepBack() {
  if (mode_ != 1) return Fail(VideoError::WrongMode);
  images_.BreakContinuity();
  return Report(file_->StepBack());
}

// Without a spool this answers 0 and sets NoSource; CurrentFrame also answers 0 but leaves
// LastError alone.
std::int32_t VideoEngine::FrameCount() {
  if (!file_->SpoolOpen()) {
    Fail(VideoError::NoSource);
    return 0;
  }
  return file_->spool->FrameCount();
}

std::int32_t VideoEngine::CurrentFrame() { return file_->SpoolOpen() ? file_->position : 0; }

// Closes both sides whatever the mode, so a source opened before a SetMode is released too. The
// result is the capture side's alone.
bool VideoEngine::Close() {
  images_.BreakContinuity();
  file_->CloseSpool();
  return Report(capture_->Close());
}

bool VideoEngine::Member28() { return Report(file_->CloseWriter(ImageKind::Colour)); }

bool VideoEngine::Init() {
  images_.BreakContinuity();
  if (mode_ != 1) return Report(capture_->Init(area_));
  QString fileName;
  if (!file_->startupUsed && !file_->startupFile.isEmpty()) {
    // Marked before the open is tried: a startup file that fails to open is not tried again, and
    // the next Init asks the user.
    file_->startupUsed = true;
    fileName = file_->startupFile;
  } else {
    fileName = choices_->ChooseSpool(ParentOf(area_));
    if (fileName.isEmpty()) return Fail(VideoError::NoFileChosen);
  }
  return Report(file_->OpenSpool(fileName));
}

void VideoEngine::Display(ImageHandle image) {
  // Peek rather than Get, so a frame still deferred reaches ShowOnArea as a frame. Members that
  // need the matrix itself, if only for its size, use Get.
  StoredImage* stored = images_.Peek(image);
  if (stored == nullptr) {
    Fail(VideoError::BadHandle);
    return;
  }
  if (area_) ShowOnArea(*stored);
}

void VideoEngine::ShowOnArea(StoredImage& stored) {
  // A frame not yet converted, of the area's own size: the area converts it
  // straight into the window's pixels when it paints.
  const AVFrame* frame = stored.deferred.frame.get();
  // A 320 x 240 frame in a 320 x 240 area qualifies at pixel ratio 1; at ratio 2 the area covers
  // 640 x 480 device pixels and the picture path is taken.
  if (frame != nullptr && frame->width == area_->width() && frame->height == area_->height() &&
      area_->devicePixelRatio() == 1.0) {
    // The clone is a new reference to the same frame buffers, so no pixels are copied. It is null
    // when memory runs out, and the picture path below then takes over.
    if (AvFramePtr shown{av_frame_clone(frame)}) {
      area_->ShowFrame(std::move(shown));
      return;
    }
  }
  // The bound is in device pixels: a 320 x 240 area at ratio 1.5 gives 480 x 360.
  area_->ShowPicture(ToScreenPictureAtMost(stored, area_->size() * area_->devicePixelRatio(), screenPictures_));
}

bool VideoEngine::SaveImageBMP(ImageHandle image, const QString& fileName) {
  return SavePictureAs(image, fileName, "BMP", -1);
}

bool VideoEngine::SaveImageJPG(ImageHandle image, std::int32_t quality, const QString& fileName) {
  // A quality outside the range goes to the nearer end: 150 becomes 100 and -5 becomes 0.
  return SavePictureAs(image, fileName, "JPG", std::clamp<std::int32_t>(quality, 0, 100));
}

bool VideoEngine::SavePictureAs(ImageHandle image, const QString& fileName, const char* format, int quality) {
  // The handle is checked first, so a bad one fails without bothering the user with a dialog.
  const StoredImage* stored = images_.Get(image);
  if (stored == nullptr) return Fail(VideoError::BadHandle);
  QString target = fileName;
  if (target.isEmpty()) {
    const bool jpeg = qstrcmp(format, "JPG") == 0;
    target = choices_->ChooseSaveFile(ParentOf(area_), tr("Save picture"),
                                      jpeg ? tr("JPEG image (*.jpg *.jpeg)") : tr("Bitmap (*.bmp)"),
                                      jpeg ? QStringLiteral("snapshot.jpg") : QStringLiteral("snapshot.bmp"));
    if (target.isEmpty()) return Fail(VideoError::NoFileName);
  }
  return Report(SavePicture(ToPicture(*stored), target, format, quality));
}

void VideoEngine::ReleaseImage(ImageHandle image) {
  if (!images_.Release(image)) Fail(VideoError::BadHandle);
}

ImageHandle VideoEngine::CreateImageOf(ImageKind kind) {
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  if (file_->SpoolOpen()) {
    width = file_->spool->Width();
    height = file_->spool->Height();
  }
  const ImageHandle handle = images_.Create(kind, width, height);
  // Handle 0 means no image was made; it is passed on to the caller as it is.
  if (handle == 0) Fail(VideoError::OutOfMemory);
  return handle;
}

ImageHandle VideoEngine::CreateGreyImage() { return CreateImageOf(ImageKind::Grey); }
ImageHandle VideoEngine::CreateImage() { return CreateImageOf(ImageKind::Colour); }

std::int32_t VideoEngine::Capture(ImageHandle image) {
  // Peek: a deferred frame in the image is about to be replaced unseen.
  StoredImage* stored = images_.Peek(image);
  if (stored == nullptr) return Fail(VideoError::BadHandle) ? 1 : 0;
  if (mode_ != 1) return Fail(VideoError::WrongMode) ? 1 : 0;
  if (!Report(file_->Capture(*stored))) return 0;
  // Reached only after a successful capture. A grey one is not shown, so the area keeps the colour
  // frame it was converted from.
  if (file_->autoDisplay && stored->kind == ImageKind::Colour && area_) ShowOnArea(*stored);
  return 1;
}

std::int32_t VideoEngine::ImageWidth(ImageHandle image) {
  const StoredImage* stored = images_.Get(image);
  if (stored == nullptr) return Fail(VideoError::BadHandle) ? 1 : 0;
  return stored->pixels.cols;
}

std::int32_t VideoEngine::ImageHeight(ImageHandle image) {
  const StoredImage* stored = images_.Get(image);
  if (stored == nullptr) return Fail(VideoError::BadHandle) ? 1 : 0;
  return stored->pixels.rows;
}

std::int32_t VideoEngine::LastError() const { return static_cast<std::int32_t>(error_); }

bool VideoEngine::CopyToClipboard(ImageHandle image) {
  const StoredImage* stored = images_.Get(image);
  if (stored == nullptr) return Fail(VideoError::BadHandle);
  // The clipboard needs a GUI application; under a plain QCoreApplication, or with none, the cast
  // gives null and the call fails.
  QClipboard* clipboard = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                              ? QGuiApplication::clipboard()
                              : nullptr;
  if (clipboard == nullptr) return Fail(VideoError::ClipboardFailed);
  clipboard->setImage(ToPicture(*stored));
  return Succeed();
}

QImage VideoEngine::GetPicture(ImageHandle image) {
  StoredImage* stored = images_.Get(image);
  if (stored == nullptr) {
    Fail(VideoError::BadHandle);
    return {};
  }
  return PooledPicture(*stored);
}

void VideoEngine::AviCloseWrite() {
  // Only the colour writer: the editor's view recording calls this right
  // before Stop, which finishes the grey writer, while a splice's own close
  // may come after a Stop and a new spool load, when the grey writer is the
  // next spool's view recording and must not be cut short.
  if (!file_->WriterOpen(ImageKind::Colour)) {
    Fail(VideoError::NoWriter);
    return;
  }
  const VideoError error = file_->CloseWriter(ImageKind::Colour);
  if (error != VideoError::None) Fail(error);
}

void VideoEngine::AviWriteFrame(ImageHandle image) {
  const StoredImage* stored = images_.Get(image);
  if (stored == nullptr) {
    Fail(VideoError::BadHandle);
    return;
  }
  const VideoError error = file_->WriteFrame(*stored);
  // With no return value, a failed write can be noticed only through LastError.
  if (error != VideoError::None) Fail(error);
}

void VideoEngine::AviFrameRate(std::int32_t framesPerSecond) {
  if (framesPerSecond > 0) file_->writeRateFps = framesPerSecond;
}

bool VideoEngine::AviOpenWrite(const QString& fileName, ImageHandle image, bool) {
  const StoredImage* stored = images_.Get(image);
  if (stored == nullptr) return Fail(VideoError::BadHandle);
  // The image serves as a template: its kind selects the writer and its size sets the frame size,
  // but none of its pixels are written here.
  return Report(file_->OpenWriter(fileName, stored->kind, stored->pixels.cols, stored->pixels.rows));
}

bool VideoEngine::Member90(ImageHandle image) {
  const StoredImage* stored = images_.Get(image);
  if (stored == nullptr) return Fail(VideoError::BadHandle);
  // The handle only has to be valid; the colour writer is flushed even when the image is grey.
  return Report(file_->FlushWriter(ImageKind::Colour));
}

}  // namespace video::engine
