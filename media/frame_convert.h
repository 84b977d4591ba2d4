#pragma once
// Decoded frame -> OpenCV image, the one conversion the whole suite uses, so
// that the editor's analysis and the batch splicer see the same pixels.
//
// Colour: BGR, 8 bits per channel, full range, BT.601 coefficients (what
// swscale uses when a frame names no colour space).
// Grey: the frame's luma, full range. For 8-bit YUV formats it is taken
// straight from the Y plane (limited-range luma is stretched from 16..235 to
// 0..255), which costs one pass over the plane; other formats go through BGR
// and cv::COLOR_BGR2GRAY. Both give 0.299 R + 0.587 G + 0.114 B, so the grey
// image of a frame equals the grey conversion of its colour image within
// rounding (a level or two).
//
// The target matrix is (re)allocated only when its size or type differs, so
// converting into an image buffer of the frame's size writes in place.

#include <opencv2/core.hpp>

extern "C" {
struct AVFrame;
}

#include "media/av_owned.h"

namespace video::media {

// Keeps the swscale context between frames of the same shape; one per
// stream of frames. Not thread-safe; cheap to create.
class FrameConverter {
 public:
  bool ToBgr(const AVFrame& frame, cv::Mat& bgr);
  bool ToGrey(const AVFrame& frame, cv::Mat& grey);
  // True when ToBgr of this frame will succeed: the frame is usable and
  // swscale takes its format. Sets up what ToBgr reuses.
  bool PrepareBgr(const AVFrame& frame);
  // BGR as ToBgr, with a fourth byte of 255 after each pixel (the screen's
  // 32-bit format): the same three bytes as ToBgr, bit for bit, in one pass.
  bool ToBgra(const AVFrame& frame, cv::Mat& bgra);

 private:
  SwsPtr toBgr_;
  SwsPtr toBgra_;
  cv::Mat scratch_;
};

// One-off conversions (a fresh scaler each call). Loops over many frames
// should keep a FrameConverter instead.
// yuvj* are the full-range twins of yuv*: swscale wants the plain format and
// the range separately (and warns about the j formats otherwise). The plain
// twin, or the format itself.
AVPixelFormat PlainFormat(AVPixelFormat format);

bool FrameToBgr(const AVFrame& frame, cv::Mat& bgr);
bool FrameToGrey(const AVFrame& frame, cv::Mat& grey);

}  // namespace video::media
