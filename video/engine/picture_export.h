#pragma once
// Image buffers as Qt pictures, and pictures into files.

#include <QImage>
#include <QString>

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

// Saves the picture as `format` ("JPG" or "BMP"; quality 0..100, -1 for the
// format's default). The file is written beside the target and renamed over
// it, so a failed save leaves an existing file whole.
VideoError SavePicture(const QImage& picture, const QString& fileName, const char* format, int quality);

}  // namespace video::engine
