#pragma once
// What the snapshot needs of the rest of the editor: the image of a view by
// its index, the current colour frame (the export guard), panel 1 of the
// status bar, the snapshot box, and the window's yield and repaint. The
// window implements it; the snapshot never touches a widget or another
// subsystem's handles itself.

#include <QImage>
#include <QString>
#include <cstdint>

#include "video/video_control.h"

namespace editor {

class SnapshotPanel {
 public:
  virtual ~SnapshotPanel() = default;

  // 0 colour frame, 1 Motion, 2 Edge Filter, 3 Topology, 4 Threshold: the
  // view's own image (0 while no spool is loaded).
  virtual video::ImageHandle ViewImage(std::int16_t index) const = 0;
  // The current colour frame; 0 while no spool is loaded.
  virtual video::ImageHandle ColourImage() const = 0;

  virtual void SetStatusText(const QString& text) = 0;  // panel 1, directly
  virtual QString StatusText() const = 0;
  virtual void ShowSnapshot(const QImage& picture) = 0;
  virtual void MyMessageBox(const QString& message) = 0;
  virtual void ShowError() = 0;  // the text of the video control's LastError
  virtual void Yield() = 0;
  virtual void RepaintWindow() = 0;
};

}  // namespace editor
