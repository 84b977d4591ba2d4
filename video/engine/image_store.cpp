#include "video/engine/image_store.h"

#include <limits>
#include <new>

namespace video::engine {

ImageHandle ImageStore::Create(ImageKind kind, int width, int height) {
  if (width <= 0 || height <= 0 || next_ == std::numeric_limits<ImageHandle>::max()) return 0;
  try {
    cv::Mat pixels = cv::Mat::zeros(height, width, kind == ImageKind::Colour ? CV_8UC3 : CV_8UC1);
    ImageHandle handle = next_++;
    images_.emplace(handle, StoredImage{kind, std::move(pixels), {}});
    return handle;
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const cv::Exception&) {
    return 0;
  }
}

bool ImageStore::Release(ImageHandle handle) { return images_.erase(handle) > 0; }

void Settle(StoredImage& image) {
  if (!image.deferred.frame) return;
  const media::AvFramePtr frame = std::move(image.deferred.frame);
  // PrepareBgr passed on this frame, so the conversion cannot fail for the
  // frame's sake.
  image.deferred.converter->ToBgr(*frame, Writable(image.pixels, Keep::Nothing));
}

StoredImage* ImageStore::Peek(ImageHandle handle) {
  auto it = images_.find(handle);
  return it == images_.end() ? nullptr : &it->second;
}

StoredImage* ImageStore::Get(ImageHandle handle) {
  StoredImage* image = Peek(handle);
  if (image != nullptr) Settle(*image);
  return image;
}

const StoredImage* ImageStore::Get(ImageHandle handle) const {
  // The stored images themselves are not const: reading one may convert its
  // deferred frame, which changes no visible content.
  return const_cast<ImageStore*>(this)->Get(handle);
}

}  // namespace video::engine
