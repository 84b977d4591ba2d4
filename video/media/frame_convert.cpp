#include "video/media/frame_convert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>

namespace video::media {

AVPixelFormat PlainFormat(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

namespace {

bool IsFullRange(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  if (PlainFormat(format) != format) return true;
  if (frame.color_range == AVCOL_RANGE_JPEG) return true;
  // Grey frames carry full-range levels unless they say otherwise.
  return format == AV_PIX_FMT_GRAY8 && frame.color_range != AVCOL_RANGE_MPEG;
}

// 8-bit luma in plane 0, one byte per pixel: planar and semi-planar YUV and
// plain grey.
bool HasPlainLumaPlane(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr) return false;
  constexpr auto kNotYuv = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                           AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
  if (d->flags & kNotYuv) return false;
  const AVComponentDescriptor& y = d->comp[0];
  return y.plane == 0 && y.step == 1 && y.depth == 8 && y.shift == 0 && y.offset == 0;
}

const cv::Mat& LimitedToFullLuma() {
  // Built once per call site's first use; immutable afterwards.
  static const cv::Mat table = [] {
    cv::Mat t(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v)
      t.at<std::uint8_t>(v) = cv::saturate_cast<std::uint8_t>(std::lround((v - 16) * 255.0 / 219.0));
    return t;
  }();
  return table;
}

bool Usable(const AVFrame& frame) {
  return frame.width > 0 && frame.height > 0 && frame.format >= 0 && frame.data[0] != nullptr;
}

}  // namespace

// SWS_POINT: for a conversion without scaling it only means that each chroma
// sample covers its 2 x 2 pixels, and it takes swscale's fast path (about a
// third of the time of SWS_BILINEAR at 1920 x 1080). Luma is exact either way.
bool FrameConverter::ToBgr(const AVFrame& frame, cv::Mat& bgr) {
  if (!Usable(frame)) return false;
  const auto format = static_cast<AVPixelFormat>(frame.format);
  SwsContext* before = toBgr_.get();
  SwsContext* context = sws_getCachedContext(toBgr_.release(), frame.width, frame.height, PlainFormat(format),
                                             frame.width, frame.height, AV_PIX_FMT_BGR24, SWS_POINT,
                                             nullptr, nullptr, nullptr);
  toBgr_.reset(context);
  if (context == nullptr) return false;
  if (context != before) {
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(context, coefficients, IsFullRange(frame) ? 1 : 0, coefficients, 1, 0, 1 << 16,
                             1 << 16);
  }
  bgr.create(frame.height, frame.width, CV_8UC3);
  std::uint8_t* target[4] = {bgr.data, nullptr, nullptr, nullptr};
  const int targetStride[4] = {static_cast<int>(bgr.step), 0, 0, 0};
  return sws_scale(context, frame.data, frame.linesize, 0, frame.height, target, targetStride) == frame.height;
}

bool FrameConverter::ToGrey(const AVFrame& frame, cv::Mat& grey) {
  if (!Usable(frame)) return false;
  const auto format = static_cast<AVPixelFormat>(frame.format);
  if (HasPlainLumaPlane(format) && frame.linesize[0] > 0) {
    const cv::Mat luma(frame.height, frame.width, CV_8UC1, frame.data[0], static_cast<size_t>(frame.linesize[0]));
    grey.create(frame.height, frame.width, CV_8UC1);
    if (IsFullRange(frame)) {
      luma.copyTo(grey);
    } else {
      cv::LUT(luma, LimitedToFullLuma(), grey);
    }
    return true;
  }
  if (!ToBgr(frame, scratch_)) return false;
  cv::cvtColor(scratch_, grey, cv::COLOR_BGR2GRAY);
  return true;
}

bool FrameToBgr(const AVFrame& frame, cv::Mat& bgr) { return FrameConverter().ToBgr(frame, bgr); }
bool FrameToGrey(const AVFrame& frame, cv::Mat& grey) { return FrameConverter().ToGrey(frame, grey); }

}  // namespace video::media
