// Thumbnails and masks through FFmpeg's codecs: what goes in comes back.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <opencv2/imgproc.hpp>

#include "media/picture_file.h"

namespace {

using video::media::EncodeJpeg;
using video::media::ReadGreyPicture;

// A picture with a grey ramp, a colour bar and a sharp edge.
cv::Mat Scene(int width, int height) {
  cv::Mat bgr(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bgr.at<cv::Vec3b>(y, x) = y < height / 2 ? cv::Vec3b(x * 255 / std::max(1, width - 1), x * 255 / std::max(1, width - 1),
                                                          x * 255 / std::max(1, width - 1))
                                               : cv::Vec3b(200, 40, x < width / 2 ? 30 : 220);
  return bgr;
}

TEST(PictureFile, JpegsDecodeToThePictureAtEverySize) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 5), cv::Size(160, 90), cv::Size(161, 121)}) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    const cv::Mat scene = Scene(size.width, size.height);
    const std::string jpeg = EncodeJpeg(scene, 80);
    ASSERT_GT(jpeg.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    // Another decoder than FFmpeg's reads it back close to the picture.
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<int>(jpeg.size()), "JPG"));
    ASSERT_EQ(image.width(), size.width);
    ASSERT_EQ(image.height(), size.height);
    image = image.convertToFormat(QImage::Format_BGR888);
    const cv::Mat back(image.height(), image.width(), CV_8UC3, image.bits(), static_cast<std::size_t>(image.bytesPerLine()));
    if (size.area() >= 64 * 64) EXPECT_LT(cv::norm(back, scene, cv::NORM_L1) / scene.total() / 3, 3.0);
  }
  EXPECT_TRUE(EncodeJpeg(cv::Mat(), 80).empty());
  EXPECT_TRUE(EncodeJpeg(cv::Mat(4, 4, CV_8UC1), 80).empty());
}

TEST(PictureFile, MasksReadAsGreyFromPngAndJpegAndBadFilesSayWhy) {
  QTemporaryDir dir;
  QImage mask(40, 30, QImage::Format_Grayscale8);
  mask.fill(0);
  for (int y = 5; y < 20; ++y)
    for (int x = 10; x < 30; ++x) mask.setPixel(x, y, qRgb(255, 255, 255));
  for (const char* name : {"mask.png", "mask.jpg", "mask.bmp"}) {
    SCOPED_TRACE(name);
    const QString path = dir.filePath(name);
    ASSERT_TRUE(mask.convertToFormat(QImage::Format_RGB32).save(path));
    cv::Mat grey;
    std::string error;
    ASSERT_TRUE(ReadGreyPicture(path.toStdString(), &grey, &error)) << error;
    ASSERT_EQ(grey.type(), CV_8UC1);
    ASSERT_EQ(grey.cols, 40);
    ASSERT_EQ(grey.rows, 30);
    EXPECT_EQ(cv::countNonZero(grey >= 128), 15 * 20);
  }
  cv::Mat grey;
  std::string error;
  EXPECT_FALSE(ReadGreyPicture(dir.filePath("none.png").toStdString(), &grey, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  QFile text(dir.filePath("notes.png"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture at all\n");
  text.close();
  EXPECT_FALSE(ReadGreyPicture(text.fileName().toStdString(), &grey, &error));
}

}  // namespace
