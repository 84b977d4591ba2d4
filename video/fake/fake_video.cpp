/*
 * Calls are recorded as name and arguments, and the answer comes from a script, so a test can
 * steer a handler and then read what it did. Value-returning overrides mostly log first and then
 * ask Script::Next, with a built-in answer as fallback. Beside that, FakeVideo keeps a small
 * model: a position, a flag telling whether a frame was read, the kind of each live handle, and a
 * list of writers. The model is changed by the calls themselves, so a scripted answer often leaves
 * it untouched. FakeTools has no such model and writes into the log it is given.
 */
#include "video/fake/fake_video.h"

#include <QWidget>

namespace video::fake {

// Arguments are joined unquoted, so a file name containing ", " reads like two arguments; an empty
// list gives "Close()".
QString Call::Text() const { return name + "(" + args.join(", ") + ")"; }

void CallLog::Add(int member, const QString& name, QStringList args) {
  calls_.push_back({member, name, std::move(args)});
}

QStringList CallLog::Names() const {
  QStringList out;
  for (const auto& c : calls_) out << c.name;
  return out;
}

QStringList CallLog::Texts() const {
  QStringList out;
  for (const auto& c : calls_) out << c.Text();
  return out;
}

QStringList CallLog::TextsOf(const QString& name) const {
  QStringList out;
  for (const auto& c : calls_)
    if (c.name == name) out << c.Text();
  return out;
}

int CallLog::Count(const QString& name) const {
  int n = 0;
  for (const auto& c : calls_) n += c.name == name;
  return n;
}

// Appends, so repeated calls for one name add up and are answered first in, first out.
void Script::Queue(const QString& name, std::initializer_list<std::int32_t> results) {
  auto& q = queued_[name];
  q.insert(q.end(), results.begin(), results.end());
}

// Looks in three places: the queue, then the default set for the name, then the caller's fallback.
// With {0} queued for "Init" and no default, the first Init gets 0 and the second gets the
// fallback 1.
std::int32_t Script::Next(const QString& name, std::int32_t fallback) {
  auto it = queued_.find(name);
  // A drained queue stays in the hash as an empty deque, so finding the name is not enough;
  // front() on an empty deque is undefined.
  if (it != queued_.end() && !it->empty()) {
    std::int32_t r = it->front();
    it->pop_front();
    return r;
  }
  return defaults_.value(name, fallback);
}

namespace {
QString B(bool v) { return v ? "true" : "false"; }
QString N(std::int64_t v) { return QString::number(v); }
}  // namespace

FakeVideo::FakeVideo(QObject* parent) : VideoControl(parent) {}
FakeVideo::~FakeVideo() = default;

// Logs before asking the script, so a call scripted to fail still shows up in the log. Any
// non-zero result counts as true, negative ones included.
bool FakeVideo::Truth(int member, const QString& name, QStringList args) {
  log.Add(member, name, std::move(args));
  return script.Next(name, 1) != 0;
}

QWidget* FakeVideo::VideoArea() {
  if (!area_) area_ = std::make_unique<QWidget>();
  return area_.get();
}

std::int16_t FakeVideo::Mode() const { return mode_; }
void FakeVideo::SetMode(std::int16_t mode) {
  // Logged under "Mode", the name to use with Count and TextsOf; the getter logs nothing.
  log.Add(2, "Mode", {N(mode)});
  mode_ = mode;
}
void FakeVideo::SetFlag3(bool on) { log.Add(3, "Flag3", {B(on)}); }
void FakeVideo::SetAudioFlag(bool on) { log.Add(7, "AudioFlag", {B(on)}); }
bool FakeVideo::SelectDriver() { return Truth(8, "SelectDriver"); }
bool FakeVideo::StartSource() { return Truth(9, "StartSource"); }
// Both writers are finalised before the answer is fetched, so they end up closed even when Stop is
// scripted to answer 0.
bool FakeVideo::Stop() {
  Finalise(OpenWriterOf(ImageKind::Grey));
  Finalise(OpenWriterOf(ImageKind::Colour));
  return Truth(10, "Stop");
}
bool FakeVideo::ShowFormatDialog() { return Truth(12, "ShowFormatDialog"); }
bool FakeVideo::RewindSource() {
  position_ = 0;
  frameRead_ = false;
  return Truth(13, "RewindSource");
}
// At position 0 the position stays, but the flag is still cleared, so the next Capture into a grey
// image reads a new frame.
bool FakeVideo::StepBack() {
  if (position_ > 0) --position_;
  frameRead_ = false;
  return Truth(15, "StepBack");
}
void FakeVideo::Option16(bool on) { log.Add(16, "Option16", {B(on)}); }
std::int32_t FakeVideo::FrameCount() {
  log.Add(17, "FrameCount");
  // A scripted result changes only this answer; Capture keeps using frameCount_ as its limit.
  return script.Next("FrameCount", frameCount_);
}
bool FakeVideo::Close() { return Truth(19, "Close"); }
std::int32_t FakeVideo::CurrentFrame() {
  log.Add(20, "CurrentFrame");
  return script.Next("CurrentFrame", position_);
}
void FakeVideo::Preview(bool on) { log.Add(23, "Preview", {B(on)}); }
bool FakeVideo::Init() {
  // Only the flag is reset; position_ keeps its value, unlike in RewindSource.
  frameRead_ = false;
  return Truth(30, "Init");
}
void FakeVideo::Display(ImageHandle image) { log.Add(31, "Display", {N(image)}); }
bool FakeVideo::SaveImageBMP(ImageHandle image, const QString& fileName) {
  return Truth(32, "SaveImageBMP", {N(image), fileName});
}
void FakeVideo::ReleaseImage(ImageHandle image) {
  log.Add(33, "ReleaseImage", {N(image)});
  // Once forgotten, the handle is ignored by AviWriteFrame and treated as a colour image by
  // Capture.
  kinds_.remove(image);
}
ImageHandle FakeVideo::CreateGreyImage() {
  log.Add(34, "CreateGreyImage");
  // The counter advances before the script is asked, so a scripted answer still uses up a number:
  // with {0} queued on a new fake, the first call gives 0 and the next gives 2. CreateImage draws
  // from the same counter.
  const ImageHandle image = script.Next("CreateGreyImage", nextHandle_++);
  // Handle 0 stands for a failed creation and gets no kind, so later writer calls with it do
  // nothing to the model.
  if (image != 0) kinds_.insert(image, ImageKind::Grey);
  return image;
}
ImageHandle FakeVideo::CreateImage() {
  log.Add(35, "CreateImage");
  const ImageHandle image = script.Next("CreateImage", nextHandle_++);
  if (image != 0) kinds_.insert(image, ImageKind::Colour);
  return image;
}
std::int32_t FakeVideo::Capture(ImageHandle image) {
  log.Add(38, "Capture", {N(image)});
  std::int32_t r = script.Next("Capture", 1);
  // True when a grey image is filled from the frame already read. After Init at position 0, a
  // colour Capture moves to 1 and a grey one then stays at 1; after StepBack to 0, a grey Capture
  // moves to 1 itself.
  const bool converts = kinds_.value(image, ImageKind::Colour) == ImageKind::Grey && frameRead_;
  // At the last frame the answer is still the scripted or default one; only the movement stops.
  if (r > 0 && !converts && position_ < frameCount_) {
    ++position_;
    frameRead_ = true;
  }
  return r;
}
std::int32_t FakeVideo::ImageWidth(ImageHandle image) {
  log.Add(41, "ImageWidth", {N(image)});
  return script.Next("ImageWidth", pictureSize_.width());
}
std::int32_t FakeVideo::ImageHeight(ImageHandle image) {
  log.Add(42, "ImageHeight", {N(image)});
  return script.Next("ImageHeight", pictureSize_.height());
}
std::int32_t FakeVideo::LastError() const { return error_; }
bool FakeVideo::CopyToClipboard(ImageHandle image) { return Truth(57, "CopyToClipboard", {N(image)}); }
bool FakeVideo::SaveImageJPG(ImageHandle image, std::int32_t quality, const QString& fileName) {
  return Truth(59, "SaveImageJPG", {N(image), N(quality), fileName});
}
QImage FakeVideo::GetPicture(ImageHandle image) {
  log.Add(60, "GetPicture", {N(image)});
  QImage picture(pictureSize_, QImage::Format_RGB32);
  // A QImage built from a size has uninitialised pixels, so the fill makes the result repeatable.
  picture.fill(Qt::black);
  return picture;
}
std::vector<ImageHandle> FakeVideo::FramesIn(const QString& fileName) const {
  std::vector<ImageHandle> frames;
  for (const FakeWriter& writer : writers_)
    if (writer.fileName == fileName) frames.insert(frames.end(), writer.frames.begin(), writer.frames.end());
  return frames;
}
// At most one writer per kind is open, because AviOpenWrite finalises the old one first, so the
// first match is the only one. The pointer goes into writers_ and may dangle after the next
// push_back.
FakeWriter* FakeVideo::OpenWriterOf(ImageKind kind) {
  for (FakeWriter& writer : writers_)
    if (writer.open && writer.kind == kind) return &writer;
  return nullptr;
}
const FakeWriter* FakeVideo::OpenWriter(ImageKind kind) const {
  return const_cast<FakeVideo*>(this)->OpenWriterOf(kind);
}
void FakeVideo::Finalise(FakeWriter* writer) {
  // Null is accepted so that callers can pass a search result straight in. The entry stays in the
  // list with its frames, which keeps Writers() and FramesIn() complete.
  if (writer != nullptr) writer->open = false;
}
void FakeVideo::AviCloseWrite() {
  log.Add(48, "AviCloseWrite");
  // A grey writer stays open here; Stop or a further AviOpenWrite can end it.
  Finalise(OpenWriterOf(ImageKind::Colour));
}
void FakeVideo::AviWriteFrame(ImageHandle image) {
  log.Add(49, "AviWriteFrame", {N(image)});
  // Without this check an unknown handle would get the default ImageKind, which is Colour, and
  // land in the colour writer.
  if (!kinds_.contains(image)) return;
  if (FakeWriter* writer = OpenWriterOf(kinds_.value(image))) writer->frames.push_back(image);
}
void FakeVideo::AviFrameRate(std::int32_t framesPerSecond) { log.Add(50, "AviFrameRate", {N(framesPerSecond)}); }
bool FakeVideo::AviOpenWrite(const QString& fileName, ImageHandle image, bool compressionDialog) {
  const bool opened = Truth(51, "AviOpenWrite", {fileName, N(image), B(compressionDialog)});
  // An image the fake did not create opens nothing, as on the real control;
  // the scripted answer still stands.
  if (!opened || !kinds_.contains(image)) return opened;
  const ImageKind kind = kinds_.value(image);
  // Must come before the push_back, or two writers of one kind would be open and the search would
  // keep finding the older one.
  Finalise(OpenWriterOf(kind));
  const ImageKind other = kind == ImageKind::Colour ? ImageKind::Grey : ImageKind::Colour;
  // A file has at most one open writer: opening "a.avi" for grey ends a colour writer on "a.avi",
  // while one on "b.avi" stays open.
  if (FakeWriter* writer = OpenWriterOf(other); writer != nullptr && writer->fileName == fileName) Finalise(writer);
  writers_.push_back({fileName, kind, {}, 0, true});
  return opened;
}
bool FakeVideo::Member28() {
  Finalise(OpenWriterOf(ImageKind::Colour));
  return Truth(28, "Member28");
}
bool FakeVideo::Member90(ImageHandle image) {
  // The flush counts for the open colour writer whatever image is passed and whatever the script
  // answers.
  if (FakeWriter* writer = OpenWriterOf(ImageKind::Colour)) ++writer->flushes;
  return Truth(90, "Member90", {N(image)});
}
bool FakeVideo::ShowSourceDialog() { return Truth(46, "ShowSourceDialog"); }
bool FakeVideo::ShowAudioDialog() { return Truth(61, "ShowAudioDialog"); }
// The recording and playback members only log and answer; they neither open a writer nor move the
// position.
bool FakeVideo::StartRecording() { return Truth(62, "StartRecording"); }
bool FakeVideo::SetRecordFile(const QString& fileName) { return Truth(63, "SetRecordFile", {fileName}); }
bool FakeVideo::StopRecording() { return Truth(64, "StopRecording"); }
bool FakeVideo::ShowCompressionDialog() { return Truth(65, "ShowCompressionDialog"); }
bool FakeVideo::Member66() { return Truth(66, "Member66"); }
bool FakeVideo::OpenPlayback(const QString& fileName) { return Truth(78, "OpenPlayback", {fileName}); }
bool FakeVideo::StartPlayback() { return Truth(79, "StartPlayback"); }
bool FakeVideo::StopPlayback() { return Truth(80, "StopPlayback"); }
bool FakeVideo::ClosePlayback() { return Truth(81, "ClosePlayback"); }
bool FakeVideo::InitPlayback() { return Truth(82, "InitPlayback"); }

// Uses this object's own script, so results queued on the FakeVideo have no effect here. Member
// numbers overlap in the shared log (7 is AudioFlag there and DrawText here), so tell calls apart
// by name.
bool FakeTools::Truth(int member, const QString& name, QStringList args) {
  log_.Add(member, name, std::move(args));
  return script.Next(name, 1) != 0;
}

bool FakeTools::SobelFilter(ImageHandle source, ImageHandle destination) {
  return Truth(1, "SobelFilter", {N(source), N(destination)});
}
bool FakeTools::TopologyImage(ImageHandle grey, ImageHandle sobel, ImageHandle destination) {
  return Truth(2, "TopologyImage", {N(grey), N(sobel), N(destination)});
}
bool FakeTools::MotionImage(ImageHandle source, ImageHandle destination) {
  return Truth(3, "MotionImage", {N(source), N(destination)});
}
bool FakeTools::ApplyThreshold(ImageHandle source, std::int16_t level, ImageHandle destination) {
  return Truth(5, "ApplyThreshold", {N(source), N(level), N(destination)});
}
bool FakeTools::BandFilter(ImageHandle source, std::int16_t low, std::int16_t high, ImageHandle destination) {
  return Truth(6, "BandFilter", {N(source), N(low), N(high), N(destination)});
}
void FakeTools::DrawText(ImageHandle image, const QString& text, std::int32_t x, std::int32_t y) {
  log_.Add(7, "DrawText", {N(image), text, N(x), N(y)});
}
void FakeTools::SetTextStyle(ImageHandle image, const QString& fontName, std::int16_t size,
                             std::int16_t component1, std::int16_t component2, std::int16_t component3) {
  log_.Add(9, "SetTextStyle", {N(image), fontName, N(size), N(component1), N(component2), N(component3)});
}
std::int32_t FakeTools::SumRect(ImageHandle image, std::int32_t x, std::int32_t y,
                                std::int32_t width, std::int32_t height) {
  log_.Add(12, "SumRect", {N(image), N(x), N(y), N(width), N(height)});
  // No pixels are summed; a test that needs a non-zero sum has to script it.
  return script.Next("SumRect", 0);
}

}  // namespace video::fake
