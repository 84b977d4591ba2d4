#pragma once
// What a camera recording has written: while it runs (refreshed by the
// writer as it goes) and, once it ended, its final figures.

#include <QString>
#include <cstdint>

namespace video {

struct RecordingProgress {
  bool running = false;            // false: the figures of the last recording
  QString fileName;                // the file really written (Start may number it)
  std::int64_t elapsedMs = 0;      // length of the pictures in the file
  std::int64_t bytes = 0;          // size of the file
  std::int64_t framesWritten = 0;
  std::int64_t framesDropped = 0;  // delivered by the camera but not in the file
};

}  // namespace video
