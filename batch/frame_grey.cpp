/*
 * Turns decoded frames into OpenCV images. Grey images borrow the frame's first plane when that
 * plane is plain 8-bit luma, which costs no copy; other formats, and colour in every case, go
 * through a swscale conversion into memory of their own. No state is kept between calls, as each
 * conversion sets up and frees its own scaler.
 */
#include "batch/frame_grey.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <memory>

namespace batch {

namespace {

struct SwsDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

cv::Mat Convert(const AVFrame& frame, AVPixelFormat to, int matType) {
  // Source and target sizes are equal, so only the pixel format changes.
  std::unique_ptr<SwsContext, SwsDeleter> scaler(
      sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
                     frame.height, to, SWS_BILINEAR, nullptr, nullptr, nullptr));
  cv::Mat out(frame.height, frame.width, matType);
  // swscale gives no context for a format it cannot convert; the caller then gets an empty image.
  if (!scaler) return {};
  // Both targets in use are packed formats, so only the first of the four planes is filled.
  std::uint8_t* planes[4] = {out.data, nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(out.step), 0, 0, 0};
  sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
  return out;
}

}  // namespace

cv::Mat LumaView(const AVFrame& frame) {
  switch (frame.format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV440P: case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUV411P: case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_NV12: case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_GRAY8:
      if (frame.linesize[0] < frame.width) return {};  // bottom-up or odd layouts are converted
      return cv::Mat(frame.height, frame.width, CV_8UC1, frame.data[0], static_cast<std::size_t>(frame.linesize[0]));
    default:
      return {};
  }
}

// Depending on the format the result borrows the frame's memory or owns its own, so clone it to
// keep it longer than the frame.
cv::Mat GreyOf(const AVFrame& frame) {
  cv::Mat view = LumaView(frame);
  if (!view.empty()) return view;
  return Convert(frame, AV_PIX_FMT_GRAY8, CV_8UC1);
}

cv::Mat ColourOf(const AVFrame& frame) { return Convert(frame, AV_PIX_FMT_BGR24, CV_8UC3); }

}  // namespace batch
