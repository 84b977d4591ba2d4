#include "headless/peak_picture.h"

#include "media/frame_convert.h"
#include "media/picture_file.h"

namespace headless {

namespace {
constexpr int kJpegQuality = 90;
}

void PeakPicture::Offer(const AVFrame& frame, double share) {
  if (share <= share_) return;
  video::media::AvFramePtr kept(av_frame_clone(&frame));
  if (!kept) return;
  frame_ = std::move(kept);
  share_ = share;
}

void PeakPicture::Reset() {
  frame_.reset();
  share_ = -1.0;
}

std::shared_ptr<const AVFrame> PeakPicture::Take() {
  AVFrame* taken = frame_.release();
  Reset();
  if (!taken) return nullptr;
  return std::shared_ptr<const AVFrame>(taken, [](const AVFrame* f) {
    AVFrame* owned = const_cast<AVFrame*>(f);
    av_frame_free(&owned);
  });
}

std::string PeakPicture::JpegOf(const AVFrame& frame) {
  video::media::FrameConverter converter;
  cv::Mat bgr;
  if (!converter.ToBgr(frame, bgr)) return {};
  return video::media::EncodeJpeg(bgr, kJpegQuality);
}

}  // namespace headless
