#pragma once
// PSNR over the three planes of two 4:2:0 pictures of one size: how close a
// re-encoded picture is to another route's. Infinite for equal pictures.
// Header only, for the tests and the benches alike.

extern "C" {
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstdint>

namespace test {

inline double PicturePsnr(const AVFrame& a, const AVFrame& b) {
  double squares = 0;
  std::int64_t samples = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? a.width : (a.width + 1) / 2;
    const int h = plane == 0 ? a.height : (a.height + 1) / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int d = a.data[plane][y * a.linesize[plane] + x] - b.data[plane][y * b.linesize[plane] + x];
        squares += d * d;
      }
    samples += static_cast<std::int64_t>(w) * h;
  }
  return squares == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squares);
}

}  // namespace test
