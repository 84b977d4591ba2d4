#include "editor/snapshot/snapshot.h"

#include <QLabel>
#include <QPushButton>

#include "editor/shell/editor_widgets.h"
#include "editor/shell/image_box.h"

namespace editor {

namespace {
constexpr std::int32_t kJpegQuality = 100;
constexpr std::int32_t kCaptionX = 10;
constexpr std::int32_t kCaptionY = 10;
constexpr std::int16_t kCaptionSizePt = 10;
constexpr std::int16_t kLeftButton = 1;
}  // namespace

Snapshot::Snapshot(EditorContext& ctx) : ctx_(ctx) {
  auto& w = ctx_.w;
  QObject::connect(w.CopyImageButton, &QPushButton::clicked, w.CopyImageButton, [this] { GrabView(0); });
  QObject::connect(w.Motion, &ImageBox::clicked, w.Motion, [this] { GrabView(1); });
  QObject::connect(w.SobelFil, &ImageBox::clicked, w.SobelFil, [this] { GrabView(2); });
  QObject::connect(w.SobelMag, &ImageBox::clicked, w.SobelMag, [this] { GrabView(3); });
  QObject::connect(w.Threshold, &ImageBox::clicked, w.Threshold, [this] { GrabView(4); });
  QObject::connect(&ctx_.video, &video::VideoControl::Event9, w.CopyImageButton,
                   [this](std::int16_t button, std::int16_t, std::int32_t, std::int32_t) {
                     if (button == kLeftButton) GrabView(0);
                   });
  QObject::connect(w.SaveJPG, &QPushButton::clicked, w.SaveJPG, [this] { SaveJpg(); });
  QObject::connect(w.SaveBMP, &QPushButton::clicked, w.SaveBMP, [this] { SaveBmp(); });
  QObject::connect(w.ToClipboard, &QPushButton::clicked, w.ToClipboard, [this] { SendToClipboard(); });
}

void Snapshot::GrabView(std::int16_t index) {
  auto& im = ctx_.state.images;
  QString name;
  switch (index) {
    case 0: im.snapshot_image = im.Image; name = QStringLiteral("RAW"); break;
    case 1: im.snapshot_image = im.result_image1; name = QStringLiteral("Motion"); break;
    case 2: im.snapshot_image = im.result_image2; name = QStringLiteral("Edge Filter"); break;
    case 3: im.snapshot_image = im.result_image3; name = QStringLiteral("Topology"); break;
    case 4: im.snapshot_image = im.result_image4; name = QStringLiteral("Threshold"); break;
    default: break;
  }
  const std::int32_t current = ctx_.video.CurrentFrame();
  const std::int32_t count = ctx_.video.FrameCount();
  ctx_.w.statusPanel1->setText(QStringLiteral("Captured frame %1: %2/%3").arg(name).arg(current).arg(count));

  ctx_.tools.SetTextStyle(im.snapshot_image, QStringLiteral("Arial"), kCaptionSizePt, 255, 127, 127);
  ctx_.tools.DrawText(im.snapshot_image, ctx_.w.statusPanel1->text(), kCaptionX, kCaptionY);
  ctx_.w.SnapShot->SetPicture(ctx_.video.GetPicture(im.snapshot_image));
}

bool Snapshot::HaveImage() {
  if (ctx_.state.images.Image != 0) return true;
  ctx_.messages.MyMessageBox(QStringLiteral("Nothing to save. Capture an image first!"));
  return false;
}

void Snapshot::SaveJpg() {
  if (!HaveImage()) return;
  // The empty name lets the video control ask the user where to save.
  if (ctx_.video.SaveImageJPG(ctx_.state.images.snapshot_image, kJpegQuality, QString()))
    ctx_.messages.MyMessageBox(QStringLiteral("JPEG saved"));
  else
    ctx_.messages.ShowError();
  ctx_.Yield();
  ctx_.Repaint();
}

void Snapshot::SaveBmp() {
  if (!HaveImage()) return;
  if (ctx_.video.SaveImageBMP(ctx_.state.images.snapshot_image, QString()))
    ctx_.messages.MyMessageBox(QStringLiteral("Bitmap saved"));
  else
    ctx_.messages.ShowError();
  ctx_.Repaint();
}

void Snapshot::SendToClipboard() {
  if (!HaveImage()) return;
  if (!ctx_.video.CopyToClipboard(ctx_.state.images.snapshot_image)) ctx_.messages.ShowError();
  ctx_.Yield();
  ctx_.Repaint();
}

}  // namespace editor
