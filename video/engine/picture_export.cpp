#include "video/engine/picture_export.h"

#include <opencv2/imgproc.hpp>

#include <QSaveFile>
#include <QStorageInfo>
#include <QFileInfo>

namespace video::engine {

namespace {

QImage::Format PictureFormat(const cv::Mat& m) {
  if (m.type() == CV_8UC1) return QImage::Format_Grayscale8;
  if (m.type() == CV_8UC3) return QImage::Format_RGB888;
  return QImage::Format_Invalid;
}

// Writes the pixels into a picture of the right size and format.
void Fill(const cv::Mat& m, QImage& picture) {
  cv::Mat target(m.rows, m.cols, m.type(), picture.bits(), static_cast<size_t>(picture.bytesPerLine()));
  if (m.type() == CV_8UC1) {
    m.copyTo(target);
  } else {
    // OpenCV's swap of blue and red writes straight into the picture's rows;
    // it is several times faster than QImage's own format conversion.
    cv::cvtColor(m, target, cv::COLOR_BGR2RGB);
  }
}

}  // namespace

QImage ToPicture(const StoredImage& image) {
  const cv::Mat& m = image.pixels;
  const QImage::Format format = PictureFormat(m);
  if (m.empty() || format == QImage::Format_Invalid) return {};
  QImage picture(m.cols, m.rows, format);
  if (picture.isNull()) return {};
  Fill(m, picture);
  return picture;
}

QImage PooledPicture(StoredImage& image) {
  const cv::Mat& m = image.pixels;
  const QImage::Format format = PictureFormat(m);
  if (m.empty() || format == QImage::Format_Invalid) return {};
  if (format == QImage::Format_Grayscale8) {
    // The picture holds the buffer itself (one more reference to it), read
    // only; whoever writes the image next gives it a buffer of its own
    // (Writable in image_store.h). A full-HD view is not copied four times a
    // frame.
    auto* held = new cv::Mat(m);
    QImage shared(static_cast<const uchar*>(held->data), held->cols, held->rows,
                  static_cast<qsizetype>(held->step), format, [](void* mat) { delete static_cast<cv::Mat*>(mat); },
                  held);
    if (!shared.isNull()) return shared;
    delete held;
    return ToPicture(image);
  }
  const QSize size(m.cols, m.rows);
  for (QImage& slot : image.pictures) {
    // isDetached: only this slot refers to the buffer, so writing it changes
    // no picture anyone holds (and bits() makes no copy).
    if (!slot.isNull() && slot.isDetached() && slot.size() == size && slot.format() == format) {
      Fill(m, slot);
      return slot;
    }
  }
  QImage picture = ToPicture(image);
  if (picture.isNull()) return {};
  // Take an empty slot or one of another shape; else rotate, letting go of
  // the oldest buffer (whoever holds that picture keeps it).
  QImage* victim = nullptr;
  for (QImage& slot : image.pictures)
    if (victim == nullptr && (slot.isNull() || slot.size() != size || slot.format() != format)) victim = &slot;
  if (victim == nullptr) {
    image.pictures[1] = std::move(image.pictures[0]);
    victim = &image.pictures[0];
  }
  *victim = picture;
  return picture;
}

QImage ToPictureAtMost(const StoredImage& image, QSize box) {
  const cv::Mat& m = image.pixels;
  if (m.empty() || box.isEmpty() || (m.cols <= box.width() && m.rows <= box.height())) return ToPicture(image);
  StoredImage small{image.kind, cv::Mat(), {}};
  // Bilinear: area averaging at a non-integer ratio costs 12 ms a frame at
  // 1920 x 1080, bilinear under 1 ms, and the preview is only a preview.
  cv::resize(m, small.pixels, cv::Size(box.width(), box.height()), 0, 0, cv::INTER_LINEAR);
  return ToPicture(small);
}

QImage ToScreenPictureAtMost(const StoredImage& image, QSize box, std::array<QImage, 2>& pool) {
  const cv::Mat& m = image.pixels;
  if (m.empty() || (m.type() != CV_8UC1 && m.type() != CV_8UC3)) return {};
  // Format_RGB32 is 0xffRRGGBB in native order: bytes B, G, R, 255 on a
  // little-endian machine, which is OpenCV's BGRA.
  if constexpr (Q_BYTE_ORDER != Q_LITTLE_ENDIAN) {
    return ToPictureAtMost(image, box).convertToFormat(QImage::Format_RGB32);
  } else {
    const bool shrink = !box.isEmpty() && !(m.cols <= box.width() && m.rows <= box.height());
    const QSize size = shrink ? box : QSize(m.cols, m.rows);
    QImage* free = nullptr;
    for (QImage& slot : pool)
      if (free == nullptr && slot.isDetached() && slot.size() == size && slot.format() == QImage::Format_RGB32)
        free = &slot;
    if (free == nullptr) {
      // Rotate: whoever holds the older picture keeps it.
      pool[1] = std::move(pool[0]);
      pool[0] = QImage(size, QImage::Format_RGB32);
      free = &pool[0];
    }
    QImage& reuse = *free;
    if (reuse.isNull()) return {};
    cv::Mat target(size.height(), size.width(), CV_8UC4, reuse.bits(), static_cast<size_t>(reuse.bytesPerLine()));
    const cv::Mat* source = &m;
    cv::Mat small;
    if (shrink) {
      // Bilinear, as ToPictureAtMost.
      cv::resize(m, small, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_LINEAR);
      source = &small;
    }
    cv::cvtColor(*source, target, source->channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
    return reuse;
  }
}

VideoError SavePicture(const QImage& picture, const QString& fileName, const char* format, int quality) {
  if (picture.isNull()) return VideoError::BadHandle;
  if (fileName.isEmpty()) return VideoError::NoFileName;
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) return VideoError::CannotWrite;
  if (!picture.save(&file, format, quality)) {
    file.cancelWriting();
    const QStorageInfo storage(QFileInfo(fileName).absolutePath());
    return storage.isValid() && storage.bytesAvailable() == 0 ? VideoError::DiskFull : VideoError::CannotWrite;
  }
  if (!file.commit()) {
    const QStorageInfo storage(QFileInfo(fileName).absolutePath());
    return storage.isValid() && storage.bytesAvailable() == 0 ? VideoError::DiskFull : VideoError::CannotWrite;
  }
  return VideoError::None;
}

}  // namespace video::engine
