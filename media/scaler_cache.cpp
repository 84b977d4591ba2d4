#include "media/scaler_cache.h"

#include "media/frame_convert.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace video::media {
namespace {

bool IsRgb(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

}  // namespace

ColourRange RangeOf(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  if (PlainFormat(format) != format || IsRgb(format) || frame.color_range == AVCOL_RANGE_JPEG)
    return ColourRange::Full;
  return ColourRange::Limited;
}

SwsContext* ScalerCache::For(const AVFrame& frame, int width, int height, AVPixelFormat format,
                             ColourRange range) {
  const auto sourceFormat = static_cast<AVPixelFormat>(frame.format);
  Key key{frame.width,  frame.height, PlainFormat(sourceFormat), RangeOf(frame),
          width,        height,       PlainFormat(format),       range};
  if (IsRgb(key.format)) key.range = ColourRange::Full;
  if (context_ && key == key_) return context_.get();
  context_.reset(sws_alloc_context());
  if (!context_) return nullptr;
  SwsContext* c = context_.get();
  const bool set = av_opt_set_int(c, "srcw", key.sourceWidth, 0) >= 0 &&
                   av_opt_set_int(c, "srch", key.sourceHeight, 0) >= 0 &&
                   av_opt_set_int(c, "src_format", key.sourceFormat, 0) >= 0 &&
                   av_opt_set_int(c, "src_range", key.sourceRange == ColourRange::Full, 0) >= 0 &&
                   av_opt_set_int(c, "dstw", key.width, 0) >= 0 &&
                   av_opt_set_int(c, "dsth", key.height, 0) >= 0 &&
                   av_opt_set_int(c, "dst_format", key.format, 0) >= 0 &&
                   av_opt_set_int(c, "dst_range", key.range == ColourRange::Full, 0) >= 0 &&
                   av_opt_set_int(c, "sws_flags", SWS_BILINEAR, 0) >= 0;
  ++builds_;
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
    context_.reset();
    return nullptr;
  }
  key_ = key;
  return c;
}

}  // namespace video::media
