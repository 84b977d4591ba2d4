// An image box shows a grey view stretched to its size, pixel for pixel.
#include <gtest/gtest.h>

#include <QImage>
#include <QScreen>
#include <QTest>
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

// In a window the box writes its pixels into the window's own. What the
// screen shows, and what a grab of the box shows, is the nearest picture pixel
// at each box pixel's centre, and only where the box is not covered. The
// sizes cover a box as wide as the picture, a shrink (one picture column of
// every two or more picked) and a stretch.
TEST(ImageBox, OnScreenAGreyViewShowsTheNearestPixelsAndLeavesWhatCoversItAlone) {
  QImage picture(320, 240, QImage::Format_Grayscale8);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.scanLine(y)[x] = static_cast<uchar>((x * 7 + y * 13) % 256);
  auto nearest = [&](QSize box, int x, int y) {
    const int level = picture.constScanLine((2 * y + 1) * picture.height() / (2 * box.height()))
                          [(2 * x + 1) * picture.width() / (2 * box.width())];
    return qRgb(level, level, level);
  };
  const QRgb coverColour = qRgb(200, 10, 90);
  for (const QSize boxSize : {QSize(320, 240), QSize(153, 120), QSize(401, 250)}) {
    SCOPED_TRACE(testing::Message() << boxSize.width() << "x" << boxSize.height());
    QWidget window;
    window.resize(460, 300);
    auto* frame = new QWidget(&window);
    frame->setGeometry(17, 9, 430, 280);
    auto* box = new ImageBox(frame);
    box->setGeometry(QRect(QPoint(5, 3), boxSize));
    // A sibling over the box's lower right corner.
    auto* cover = new QWidget(frame);
    cover->setAutoFillBackground(true);
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, QColor(coverColour));
    cover->setPalette(palette);
    cover->setGeometry(QRect(box->geometry().center(), QSize(60, 40)));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    box->SetPicture(picture);
    box->repaint();
    EXPECT_FALSE(box->PaintPending());
    const QImage screen = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_TRUE(screen.rect().contains(box->geometry().translated(frame->pos()))) << screen.width();
    const QImage grabbed = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = box->mapTo(&window, QPoint(0, 0));
    const QRect covered = cover->geometry().translated(frame->pos());
    int differences = 0;
    for (int y = 0; y < boxSize.height(); ++y) {
      for (int x = 0; x < boxSize.width(); ++x) {
        const QPoint at = origin + QPoint(x, y);
        const QRgb expected = covered.contains(at) ? coverColour : nearest(boxSize, x, y);
        if (screen.pixel(at) != expected && ++differences <= 3)
          ADD_FAILURE() << "on screen at " << x << "," << y << ": " << std::hex << screen.pixel(at) << " not "
                        << expected;
        if (grabbed.pixel(x, y) != nearest(boxSize, x, y) && ++differences <= 3)
          ADD_FAILURE() << "grabbed at " << x << "," << y << ": " << std::hex << grabbed.pixel(x, y);
      }
    }
    EXPECT_EQ(differences, 0);
  }
}

}  // namespace
}  // namespace editor::test
