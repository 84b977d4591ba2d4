#pragma once
// Image buffers as Qt pictures, and pictures into files.

#include <QImage>
#include <QString>
#include <array>

#include "video/engine/image_store.h"
#include "video/video_errors.h"

namespace video::engine {

// A detached copy of the image: Format_Grayscale8 for grey images, RGB888
// for colour ones. Later changes to the buffer do not reach it.
QImage ToPicture(const StoredImage& image);
// The same picture, written into one of the image's own picture buffers
// that nobody holds any more (see StoredImage::pictures), or a new one.
QImage PooledPicture(StoredImage& image);
// The same, first shrunk (bilinear) to `box` when larger: what a
// screen area of that size shows, without converting pixels it never shows.
QImage ToPictureAtMost(const StoredImage& image, QSize box);
// What a screen area of size `box` shows of the image: the same pixels as
// ToPictureAtMost, already in the screen's Format_RGB32, so painting it is a
// plain copy. Written into a buffer of `pool` that nobody else holds any
// more (the area lets go of the one before when it takes the next), else a
// new one.
QImage ToScreenPictureAtMost(const StoredImage& image, QSize box, std::array<QImage, 2>& pool);
// The same for an image that may hold a deferred frame: shown at its own
// size, the frame goes straight into the screen's format (the same pixels)
// and stays deferred; otherwise the image is settled first.
QImage ToScreenPictureAtMost(StoredImage& image, QSize box, std::array<QImage, 2>& pool);

// Saves the picture as `format` ("JPG" or "BMP"; quality 0..100, -1 for the
// format's default). The file is written beside the target and renamed over
// it, so a failed save leaves an existing file whole.
VideoError SavePicture(const QImage& picture, const QString& fileName, const char* format, int quality);

}  // namespace video::engine
