#pragma once
// Grabbing a view with its caption into the snapshot box, and exporting it.
//
// A grab points snapshot_image at the chosen view's own image (no copy) and
// stamps the caption into it; the exports then work on that image as it is
// at the moment of the export. The snapshot never releases an image: the
// spool player releases every buffer, snapshotOwn included, at Spool Unload.

#include <cstdint>

#include "editor/shell/editor_context.h"

namespace editor {

class Snapshot {
 public:
  explicit Snapshot(EditorContext& ctx);

  // 0 colour frame, 1 Motion, 2 Edge Filter, 3 Topology, 4 Threshold; any
  // other index leaves snapshot_image as it is and names no view.
  void GrabView(std::int16_t index);

  void SaveJpg();
  void SaveBmp();
  void SendToClipboard();

 private:
  // False, with the message, when no spool is loaded.
  bool HaveImage();

  EditorContext& ctx_;
};

}  // namespace editor
