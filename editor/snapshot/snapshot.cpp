/*
 * Puts a caption on a view's image, shows the result and exports it as JPEG, bitmap or clipboard
 * content. GrabView sets snapshot_image_, and the three exports pass that same handle to the video
 * control. Before any grab they work on the image given to UseOwnImage.
 */
#include "editor/snapshot/snapshot.h"

namespace editor {

namespace {
constexpr std::int32_t kJpegQuality = 100;
constexpr std::int32_t kCaptionX = 10;
constexpr std::int32_t kCaptionY = 10;
constexpr std::int16_t kCaptionSizePt = 10;
constexpr std::int16_t kLeftButton = 1;

// The empty name is also GrabView's sign that the index matches no view.
QString ViewName(std::int16_t index) {
  switch (index) {
    case 0: return QStringLiteral("RAW");
    case 1: return QStringLiteral("Motion");
    case 2: return QStringLiteral("Edge Filter");
    case 3: return QStringLiteral("Topology");
    case 4: return QStringLiteral("Threshold");
    default: return {};
  }
}
}  // namespace

void Snapshot::GrabView(std::int16_t index) {
  const QString name = ViewName(index);
  // With index 7 the handle stays as it was, yet the caption is still drawn on it, reading for
  // example "Captured frame : 12/300".
  if (!name.isEmpty()) snapshot_image_ = panel_.ViewImage(index);
  const std::int32_t current = video_.CurrentFrame();
  const std::int32_t count = video_.FrameCount();
  panel_.SetStatusText(QStringLiteral("Captured frame %1: %2/%3").arg(name).arg(current).arg(count));

  tools_.SetTextStyle(snapshot_image_, QStringLiteral("Arial"), kCaptionSizePt, 255, 127, 127);
  // Reads the caption back from the status bar, so SetStatusText must run first; GetPicture
  // follows so that the picture includes the text.
  tools_.DrawText(snapshot_image_, panel_.StatusText(), kCaptionX, kCaptionY);
  panel_.ShowSnapshot(video_.GetPicture(snapshot_image_));
}

void Snapshot::OnVideoClicked(std::int16_t button) {
  if (button == kLeftButton) GrabView(0);
}

bool Snapshot::HaveImage() {
  // Tests the colour frame rather than snapshot_image_, so a loaded spool is enough to export
  // without a grab.
  if (panel_.ColourImage() != 0) return true;
  panel_.MyMessageBox(QStringLiteral("Nothing to save. Capture an image first!"));
  return false;
}

void Snapshot::SaveJpg() {
  if (!HaveImage()) return;
  // The empty name lets the video control ask the user where to save.
  if (video_.SaveImageJPG(snapshot_image_, kJpegQuality, QString()))
    panel_.MyMessageBox(QStringLiteral("JPEG saved"));
  else
    panel_.ShowError();
  panel_.Yield();
  panel_.RepaintWindow();
}

void Snapshot::SaveBmp() {
  if (!HaveImage()) return;
  if (video_.SaveImageBMP(snapshot_image_, QString()))
    panel_.MyMessageBox(QStringLiteral("Bitmap saved"));
  else
    panel_.ShowError();
  panel_.RepaintWindow();
}

void Snapshot::SendToClipboard() {
  if (!HaveImage()) return;
  if (!video_.CopyToClipboard(snapshot_image_)) panel_.ShowError();
  panel_.Yield();
  panel_.RepaintWindow();
}

}  // namespace editor
