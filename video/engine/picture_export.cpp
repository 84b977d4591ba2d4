#include "video/engine/picture_export.h"

#include <QSaveFile>
#include <QStorageInfo>
#include <QFileInfo>

namespace video::engine {

QImage ToPicture(const StoredImage& image) {
  const cv::Mat& m = image.pixels;
  if (m.empty()) return {};
  if (m.type() == CV_8UC1) {
    return QImage(m.data, m.cols, m.rows, static_cast<qsizetype>(m.step), QImage::Format_Grayscale8).copy();
  }
  if (m.type() == CV_8UC3) {
    // convertToFormat makes the deep copy and swaps blue and red in one pass.
    return QImage(m.data, m.cols, m.rows, static_cast<qsizetype>(m.step), QImage::Format_BGR888)
        .convertToFormat(QImage::Format_RGB888);
  }
  return {};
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
