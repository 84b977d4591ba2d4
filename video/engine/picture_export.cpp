#include "video/engine/picture_export.h"

#include <opencv2/imgproc.hpp>

#include <QSaveFile>
#include <QStorageInfo>
#include <QFileInfo>

namespace video::engine {

QImage ToPicture(const StoredImage& image) {
  const cv::Mat& m = image.pixels;
  if (m.empty()) return {};
  if (m.type() == CV_8UC1) {
    QImage picture(m.cols, m.rows, QImage::Format_Grayscale8);
    if (picture.isNull()) return {};
    cv::Mat target(m.rows, m.cols, CV_8UC1, picture.bits(), static_cast<size_t>(picture.bytesPerLine()));
    m.copyTo(target);
    return picture;
  }
  if (m.type() == CV_8UC3) {
    // OpenCV's swap of blue and red writes straight into the picture's rows;
    // it is several times faster than QImage's own format conversion.
    QImage picture(m.cols, m.rows, QImage::Format_RGB888);
    if (picture.isNull()) return {};
    cv::Mat target(m.rows, m.cols, CV_8UC3, picture.bits(), static_cast<size_t>(picture.bytesPerLine()));
    cv::cvtColor(m, target, cv::COLOR_BGR2RGB);
    return picture;
  }
  return {};
}

QImage ToPictureAtMost(const StoredImage& image, QSize box) {
  const cv::Mat& m = image.pixels;
  if (m.empty() || box.isEmpty() || (m.cols <= box.width() && m.rows <= box.height())) return ToPicture(image);
  StoredImage small{image.kind, cv::Mat(), {}};
  cv::resize(m, small.pixels, cv::Size(box.width(), box.height()), 0, 0, cv::INTER_AREA);
  return ToPicture(small);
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
