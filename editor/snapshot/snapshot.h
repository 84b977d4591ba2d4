#pragma once
// Grabbing a view with its caption into the snapshot box, and exporting it.
//
// A grab points the snapshot at the chosen view's own image (no copy) and
// stamps the caption into it; the exports then work on that image as it is
// at the moment of the export. The snapshot never releases an image: the
// spool player releases every buffer, the snapshot's own image included, at
// Spool Unload, and then tells the snapshot to forget it.

#include <cstdint>

#include "editor/snapshot/snapshot_panel.h"
#include "video/image_tools.h"
#include "video/video_control.h"

namespace editor {

class Snapshot {
 public:
  Snapshot(video::VideoControl& video, video::ImageTools& tools, SnapshotPanel& panel)
      : video_(video), tools_(tools), panel_(panel) {}

  // Spool Load created the snapshot's own image; the snapshot starts on it.
  void UseOwnImage(video::ImageHandle own) { snapshot_image_ = own; }
  // Spool Unload released every image.
  void Forget() { snapshot_image_ = 0; }
  // The image the exports work on: the own image, or a view's after a grab.
  video::ImageHandle Current() const { return snapshot_image_; }

  // 0 colour frame, 1 Motion, 2 Edge Filter, 3 Topology, 4 Threshold; any
  // other index leaves the snapshot where it is and names no view.
  void GrabView(std::int16_t index);
  // Event 9 of the video control: a grab of the colour frame for button 1.
  void OnVideoClicked(std::int16_t button);

  void SaveJpg();
  void SaveBmp();
  void SendToClipboard();

 private:
  // False, with the message, when no spool is loaded.
  bool HaveImage();

  video::VideoControl& video_;
  video::ImageTools& tools_;
  SnapshotPanel& panel_;
  video::ImageHandle snapshot_image_ = 0;
};

}  // namespace editor
