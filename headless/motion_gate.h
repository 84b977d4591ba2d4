#pragma once
// Decides, picture by picture, whether the scene moves. The recorder keeps
// only the moving stretches (with some seconds around them) when it has one.

#include <QString>

extern "C" {
struct AVFrame;
}

namespace headless {

enum class Motion {
  Still,
  Moving,
  CannotWatch,  // the gate's settings do not fit the source's pictures; recording must stop
};

class MotionGate {
 public:
  virtual ~MotionGate() = default;
  // The next picture starts a new scene (the source was (re)opened) that
  // delivers about framesPerSecond pictures a second.
  virtual void Reset(double framesPerSecond) = 0;
  // The next picture of the source, in order. On CannotWatch, *problem says
  // why in the user's words. The gate may keep a reference to the picture's
  // buffers until the next call.
  virtual Motion Feed(const AVFrame& frame, QString* problem) = 0;
  // The share of the watched area that changed in the picture fed last,
  // 0 .. 1 (0 for a gate that does not measure it).
  virtual double LastChangedShare() const { return 0.0; }
};

}  // namespace headless
