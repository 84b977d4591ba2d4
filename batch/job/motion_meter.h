#pragma once
// The motion delta of each frame, computed as the editor computes it: the
// engine's grey conversion of the frame, the motion image against the
// previous grey frame, the sum over the whole image, square root / 10
// rounded. The result is bit for bit the editor's, since the tools' motion
// image is the per-pixel absolute difference and their rectangle sum adds it
// up in 64 bits and clamps it to 2^31 - 1, as MotionSum does.
//
// For speed the conversion, the motion image and the sum are one pass where
// that is provably the same: for YUV frames the engine's grey level depends
// on the luma value alone, and the meter learns that mapping from the engine
// itself (it converts a frame holding every luma value once). Full-range luma
// is used where it lies in the decoded frame, without a copy; limited-range
// luma is stretched by integer arithmetic that is checked against the learnt
// mapping for all 256 values. Any other frame goes through the engine's
// conversion and a separate sum.

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>

#include "motion/editor_delta.h"
#include "media/frame_convert.h"

extern "C" {
struct AVFrame;
}

namespace batch {

using motion::MotionSum;

class MotionMeter {
 public:
  // The delta of the next frame. The first frame, and the first after the
  // frame size changes, gives 0: the tools' motion image is all black then.
  // A frame that cannot be converted also gives 0: the editor's grey image
  // keeps the previous frame, which does not differ from itself. The meter
  // keeps `frame` until the next call when it reads its pixels in place.
  std::int16_t Measure(std::shared_ptr<const AVFrame> frame);

  enum class Path { Engine, LumaInPlace, LumaStretched };
  // How the last frame was measured (for tests and the bench).
  Path LastPath() const { return lastPath_; }

 private:
  Path PathFor(const AVFrame& frame);

  video::media::FrameConverter converter_;
  std::map<std::tuple<int, int, int>, Path> paths_;  // by format, range, colour space
  cv::Mat grey_[2];  // this frame's and the previous frame's, alternating
  bool isView_[2] = {false, false};  // the buffer views a decoded frame's luma
  int current_ = 0;
  bool havePrevious_ = false;
  std::shared_ptr<const AVFrame> previousFrame_;  // owns grey_[current_]'s pixels when it is a view
  Path lastPath_ = Path::Engine;
};

}  // namespace batch
