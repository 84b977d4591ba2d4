#include "capture/v4l2_formats.h"

#include <linux/videodev2.h>

#include <cmath>

namespace video::engine::capture {

QString PixelFormatNameOfFourcc(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV: return "yuyv422";
    case V4L2_PIX_FMT_UYVY: return "uyvy422";
    case V4L2_PIX_FMT_YUV420: return "yuv420p";
    case V4L2_PIX_FMT_YUV422P: return "yuv422p";
    case V4L2_PIX_FMT_NV12: return "nv12";
    case V4L2_PIX_FMT_RGB24: return "rgb24";
    case V4L2_PIX_FMT_BGR24: return "bgr24";
    case V4L2_PIX_FMT_GREY: return "gray";
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return "mjpeg";
    case V4L2_PIX_FMT_H264: return "h264";
    default: return {};
  }
}

std::vector<QSize> UsualSizesWithin(QSize minimum, QSize maximum, QSize step) {
  std::vector<QSize> sizes;
  const int stepW = std::max(1, step.width());
  const int stepH = std::max(1, step.height());
  for (QSize s : {QSize(160, 120), QSize(320, 240), QSize(640, 480), QSize(800, 600),
                  QSize(1280, 720), QSize(1920, 1080)}) {
    if (s.width() < minimum.width() || s.width() > maximum.width() ||
        s.height() < minimum.height() || s.height() > maximum.height())
      continue;
    if ((s.width() - minimum.width()) % stepW || (s.height() - minimum.height()) % stepH) continue;
    sizes.push_back(s);
  }
  // A range that holds none of them: its largest size, which it surely has.
  if (sizes.empty() && maximum.isValid() && !maximum.isEmpty()) sizes.push_back(maximum);
  return sizes;
}

int FramesPerSecondOfInterval(std::uint32_t numerator, std::uint32_t denominator) {
  if (numerator == 0) return 0;
  return static_cast<int>(std::lround(static_cast<double>(denominator) / numerator));
}

}  // namespace video::engine::capture
