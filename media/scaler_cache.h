#pragma once
// One swscale context kept across the frames of a stream and rebuilt only
// when the input or output changes.
//
// sws_getCachedContext cannot be used for decoded JPEG pictures: swscale
// replaces the deprecated full-range formats (yuvj420p, ...) by their plain
// twins when it builds the context, so the cached context never matches the
// next frame and is rebuilt, with a warning, for every picture. Here the
// full-range formats are mapped before the context is built and the range
// travels as an option, so a stream keeps one context.
//
// The ranges are set before the context is initialised: swscale picks its
// unscaled copy paths at initialisation, and those ignore a range changed
// afterwards (a limited-range source written as full range stays grey).

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/av_owned.h"

namespace video::media {

enum class ColourRange { Limited, Full };

// The range a frame's samples are in: full for RGB, for the yuvj formats
// and for YUV flagged as such; limited for other YUV.
ColourRange RangeOf(const AVFrame& frame);

class ScalerCache {
 public:
  // The context that turns `frame` into width x height `format` samples of
  // `range` (ignored for RGB outputs); null when swscale refuses. Valid
  // until the next call. SWS_BILINEAR.
  SwsContext* For(const AVFrame& frame, int width, int height, AVPixelFormat format,
                  ColourRange range);
  // How often a context was built; one per stream when nothing changes.
  int Builds() const { return builds_; }

 private:
  struct Key {
    int sourceWidth = 0, sourceHeight = 0;
    AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
    ColourRange sourceRange = ColourRange::Limited;
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    ColourRange range = ColourRange::Limited;
    bool operator==(const Key&) const = default;
  };
  SwsPtr context_;
  Key key_;
  int builds_ = 0;
};

}  // namespace video::media
