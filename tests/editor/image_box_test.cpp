// An image box shows a grey view stretched to its size, pixel for pixel.
#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "editor/shell/image_box.h"

namespace editor::test {
namespace {

QImage GreyRow(const std::vector<int>& levels) {
  QImage picture(static_cast<int>(levels.size()), 2, QImage::Format_Grayscale8);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.scanLine(y)[x] = static_cast<uchar>(levels[x] + y);
  return picture;
}

TEST(ImageBox, GreyPicturesShowTheNearestPixelAtEachCentre) {
  struct Case {
    QSize box;
    std::vector<int> firstRow;  // the grey levels shown in the box's top row
  };
  const QImage picture = GreyRow({10, 20, 30, 40});  // the second row is one brighter
  for (const Case& c : {Case{{4, 2}, {10, 20, 30, 40}}, Case{{2, 2}, {20, 40}}, Case{{3, 2}, {10, 30, 40}},
                        Case{{8, 4}, {10, 10, 20, 20, 30, 30, 40, 40}}, Case{{4, 1}, {11, 21, 31, 41}}}) {
    SCOPED_TRACE(testing::Message() << c.box.width() << "x" << c.box.height());
    ImageBox box;
    box.resize(c.box);
    box.SetPicture(picture);
    const QImage shown = box.grab().toImage();
    ASSERT_EQ(shown.size(), c.box);
    std::vector<int> firstRow;
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb pixel = shown.pixel(x, 0);
      EXPECT_TRUE(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel)) << "grey stays grey at " << x;
      firstRow.push_back(qGray(pixel));
    }
    EXPECT_EQ(firstRow, c.firstRow);
    // The bottom row samples the picture's second row once the box has two.
    if (c.box.height() > 1) EXPECT_EQ(qGray(shown.pixel(0, c.box.height() - 1)), c.firstRow[0] + 1);
  }
}

}  // namespace
}  // namespace editor::test
