#include "media/luma_view.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace video::media {

namespace {

// Formats whose first plane is the luma at full size, one byte a pixel.
bool HasLumaPlane(int format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV440P: case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUV411P: case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_NV12: case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_GRAY8:
      return true;
    default:
      return false;
  }
}

}  // namespace

cv::Mat LumaOf(const AVFrame& frame, video::media::FrameConverter& converter, cv::Mat& grey) {
  if (HasLumaPlane(frame.format) && frame.data[0] != nullptr && frame.linesize[0] > 0)
    return cv::Mat(frame.height, frame.width, CV_8UC1, frame.data[0], static_cast<std::size_t>(frame.linesize[0]));
  if (converter.ToGrey(frame, grey)) return grey;
  return {};
}

}  // namespace video::media
