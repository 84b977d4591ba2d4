#pragma once
// The editor window's own values, shared by the spool player, the analysis,
// the splicer and the snapshot. Owned by the main window; every subsystem
// holds a reference and none keeps a copy.

#include <QString>
#include <cstdint>

#include "video/video_control.h"

namespace editor {

struct ImageHandles {
  video::ImageHandle Image = 0;  // current colour frame
  video::ImageHandle GreyImage = 0;
  video::ImageHandle SobelFilterImage = 0;
  video::ImageHandle result_image1 = 0;  // Motion view
  video::ImageHandle result_image2 = 0;  // Edge Filter view
  video::ImageHandle result_image3 = 0;  // Topology view
  video::ImageHandle result_image4 = 0;  // Threshold view (and scratch of the Topology stage)
  video::ImageHandle snapshot_image = 0;  // the snapshot's own image, or a view's after a grab
  video::ImageHandle snapshotOwn = 0;     // the image Spool Load created for the snapshot
};

struct EditorState {
  ImageHandles images;

  std::int16_t MotionDelta = 0;  // 0..4634
  bool OutputArmed = false;

  // Splicer. Frame values are 32-bit so spools past frame 32767 splice.
  std::int16_t TriggerLevel = 0;
  std::int16_t DropValue = 2;
  bool SpliceActive = false;
  std::int32_t SpliceStartFrame = 0;
  std::int32_t SpliceEndFrame = 0;
  std::int32_t SpliceLength = 0;
  QString TempSplicePath;

  // Moves on at every Spool Load and Spool Unload. An analysis that yielded
  // compares it with the value it started with and stops when it changed, so
  // it never works on buffers that were released under it.
  std::uint32_t spoolGeneration = 0;
};

}  // namespace editor
