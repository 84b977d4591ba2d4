#pragma once
// Image buffers named by 32-bit handles. Handles count up from 1 and are
// never handed out again while the store lives, so a released handle can
// never reach someone else's image. Get() answers nullptr for 0, released
// and unknown handles: every caller checks it before touching pixels.

#include <opencv2/core.hpp>

#include <QImage>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "media/av_owned.h"
#include "media/frame_convert.h"
#include "video/video_control.h"

namespace video::engine {

enum class ImageKind { Colour, Grey };

// Style of later DrawText calls on one image.
struct TextStyle {
  QString family = "Arial";
  int sizePt = 10;
  int component1 = 255, component2 = 255, component3 = 255;  // red, green, blue
};

// What a write into an image's pixels needs of their present content.
enum class Keep { Content, Nothing };

// The pixels, for writing. A grey picture handed out shares the pixels'
// buffer instead of copying it (see PooledPicture); the first write after
// that moves the image to a buffer of its own, copied only when the writer
// keeps part of the old content, so the picture never changes.
// The count is read atomically: a writer thread may let go of its own
// reference at the same moment.
inline cv::Mat& Writable(cv::Mat& pixels, Keep keep) {
  if (pixels.u != nullptr && std::atomic_ref<int>(pixels.u->refcount).load(std::memory_order_acquire) > 1)
    pixels = keep == Keep::Content ? pixels.clone() : cv::Mat(pixels.size(), pixels.type());
  return pixels;
}

struct StoredImage {
  ImageKind kind;
  cv::Mat pixels;  // CV_8UC3 (BGR) for Colour, CV_8UC1 for Grey
  TextStyle style;
  // Pictures handed out by GetPicture. A buffer is written again only when
  // nobody else holds it any more, so pictures stay detached while a steady
  // stream of frames allocates no new picture memory.
  std::array<QImage, 2> pictures;  // colour ones; grey ones share the pixels
  // A decoded frame not yet converted into `pixels` (already of its size):
  // most ticks nobody reads the colour image but the video area, which
  // converts the frame itself. ImageStore::Get converts it first.
  struct Deferred {
    media::AvFramePtr frame;
    media::FrameConverter* converter = nullptr;  // PrepareBgr passed on the frame
  };
  Deferred deferred;
};

// Converts the image's deferred frame into its pixels, if it has one.
void Settle(StoredImage& image);

class ImageStore {
 public:
  // A new black image of the given size; 0 when the size is not positive or
  // memory runs out.
  ImageHandle Create(ImageKind kind, int width, int height);
  // True when the handle named a live image (now freed).
  bool Release(ImageHandle handle);
  // The image with its pixels up to date (see Settle).
  StoredImage* Get(ImageHandle handle);
  const StoredImage* Get(ImageHandle handle) const;
  // The image as it is, possibly with a deferred frame: for whoever replaces
  // the pixels or reads the frame itself.
  StoredImage* Peek(ImageHandle handle);
  std::size_t LiveCount() const { return images_.size(); }

  // The frames read into these images stop following on from each other
  // (a load, rewind, step back or seek): whatever compares a frame with the
  // one before (the motion image) starts again. The count names the stretch
  // of consecutive frames being read now.
  void BreakContinuity() { ++continuity_; }
  std::uint64_t Continuity() const { return continuity_; }

 private:
  std::unordered_map<ImageHandle, StoredImage> images_;
  ImageHandle next_ = 1;
  std::uint64_t continuity_ = 0;
};

}  // namespace video::engine
