#pragma once
// Decides, picture by picture, whether the scene moves. The recorder keeps
// only the moving stretches (with some seconds around them) when it has one.

extern "C" {
struct AVFrame;
}

namespace headless {

class MotionGate {
 public:
  virtual ~MotionGate() = default;
  // The next picture of the source, in order; true while the scene moves.
  // The gate may keep a reference to the picture's buffers.
  virtual bool Feed(const AVFrame& frame) = 0;
  // The next picture starts a new scene (the source was reopened).
  virtual void Reset() = 0;
};

}  // namespace headless
