#include "media/frame_convert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstring>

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

namespace {

// The cached context of `context` for frame -> `target` at the frame's size,
// set up for the frame's range; null when swscale cannot convert it.
// Whether the range is set is asked of the context itself, not judged from
// its address: swscale may free a context and hand out a new one at the same
// address, and a frame of the same size may change its range.
SwsContext* ColourContext(SwsPtr& context, const AVFrame& frame, AVPixelFormat target) {
  if (!Usable(frame)) return nullptr;
  const auto format = static_cast<AVPixelFormat>(frame.format);
  SwsContext* now = sws_getCachedContext(context.release(), frame.width, frame.height, PlainFormat(format),
                                         frame.width, frame.height, target, SWS_POINT, nullptr, nullptr, nullptr);
  context.reset(now);
  if (now == nullptr) return nullptr;
  const int wantedRange = IsFullRange(frame) ? 1 : 0;
  int* inverse = nullptr;
  int* table = nullptr;
  int sourceRange = -1, targetRange = -1, brightness = 0, contrast = 0, saturation = 0;
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
  if (sws_getColorspaceDetails(now, &inverse, &sourceRange, &table, &targetRange, &brightness, &contrast,
                               &saturation) < 0 ||
      sourceRange != wantedRange || targetRange != 1 || std::memcmp(inverse, coefficients, 4 * sizeof(int)) != 0 ||
      std::memcmp(table, coefficients, 4 * sizeof(int)) != 0 || brightness != 0 ||
      contrast != 1 << 16 || saturation != 1 << 16)
    sws_setColorspaceDetails(now, coefficients, wantedRange, coefficients, 1, 0, 1 << 16, 1 << 16);
  return now;
}

// swscale's SIMD colour paths write rows in whole blocks of pixels: a row
// whose width is not a multiple of 16 is overrun past its end (the last one
// past the buffer, into the heap). Such frames are converted into rows with
// room to spare, and copied.
bool ScaleInto(SwsContext* context, const AVFrame& frame, cv::Mat& target) {
  constexpr int kBlockPx = 16;
  cv::Mat padded;
  cv::Mat* into = &target;
  if (frame.width % kBlockPx != 0) {
    padded.create(frame.height + 1, (frame.width / kBlockPx + 1) * kBlockPx, target.type());
    into = &padded;
  }
  std::uint8_t* data[4] = {into->data, nullptr, nullptr, nullptr};
  const int stride[4] = {static_cast<int>(into->step), 0, 0, 0};
  if (sws_scale(context, frame.data, frame.linesize, 0, frame.height, data, stride) != frame.height) return false;
  if (into != &target) padded(cv::Rect(0, 0, frame.width, frame.height)).copyTo(target);
  return true;
}

}  // namespace

// SWS_POINT: for a conversion without scaling it only means that each chroma
// sample covers its 2 x 2 pixels, and it takes swscale's fast path (about a
// third of the time of SWS_BILINEAR at 1920 x 1080). Luma is exact either way.
bool FrameConverter::ToBgr(const AVFrame& frame, cv::Mat& bgr) {
  SwsContext* context = ColourContext(toBgr_, frame, AV_PIX_FMT_BGR24);
  if (context == nullptr) return false;
  bgr.create(frame.height, frame.width, CV_8UC3);
  return ScaleInto(context, frame, bgr);
}

bool FrameConverter::PrepareBgr(const AVFrame& frame) {
  return ColourContext(toBgr_, frame, AV_PIX_FMT_BGR24) != nullptr;
}

// swscale's BGR24 and BGRA outputs share their arithmetic (checked by the
// engine's tests for the formats a spool brings); BGRA is the cheaper pass.
bool FrameConverter::ToBgra(const AVFrame& frame, cv::Mat& bgra) {
  SwsContext* context = ColourContext(toBgra_, frame, AV_PIX_FMT_BGRA);
  if (context == nullptr) return false;
  bgra.create(frame.height, frame.width, CV_8UC4);
  return ScaleInto(context, frame, bgra);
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
