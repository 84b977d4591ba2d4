// The detector's own count of objects against OpenCV's 8-connected
// components: random masks from sparse to nearly full (where areas merge
// through long chains of runs), sizes down to a single pixel, row or
// column, a part of a larger picture, and shapes whose pieces meet only
// diagonally or only far below (a U, whose arms join at its foot).

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "motion/object_counter.h"

namespace motion {
namespace {

ObjectCount OpenCvCount(const cv::Mat& mask, int minPixels) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  ObjectCount expected;
  for (int label = 1; label < count; ++label) {
    const int pixels = stats.at<int>(label, cv::CC_STAT_AREA);
    if (pixels < minPixels) continue;
    expected.pixels += pixels;
    ++expected.objects;
  }
  return expected;
}

TEST(ObjectCounter, SameObjectsAsOpenCvOnRandomMasks) {
  const cv::Size sizes[] = {{1, 1}, {1, 9}, {11, 1}, {3, 2}, {37, 23}, {160, 120}, {192, 144}};
  cv::RNG rng(5);
  ObjectCounter counter;  // one counter throughout: its scratch must not carry anything over
  for (const cv::Size size : sizes)
    for (const int keepAbove : {250, 200, 128, 40})
      for (const int minPixels : {1, 3, 10}) {
        cv::Mat mask(size, CV_8UC1);
        rng.fill(mask, cv::RNG::UNIFORM, 0, 256);
        cv::threshold(mask, mask, keepAbove, 255, cv::THRESH_BINARY);
        const ObjectCount expected = OpenCvCount(mask, minPixels);
        const ObjectCount got = counter.Count(mask, minPixels);
        EXPECT_EQ(got.objects, expected.objects) << size << " above " << keepAbove << " min " << minPixels;
        EXPECT_EQ(got.pixels, expected.pixels) << size << " above " << keepAbove << " min " << minPixels;
      }
}

TEST(ObjectCounter, JoinsDiagonalsAndShapesThatMeetLater) {
  const cv::Mat whole = (cv::Mat_<std::uint8_t>(7, 9) <<  //
                             0, 0, 0, 0, 0, 0, 0, 0, 9,    // outside the part below
                         0, 1, 0, 0, 0, 1, 0, 0, 0,        // a U: two arms ...
                         0, 1, 0, 1, 0, 1, 0, 1, 0,        // ... and a diagonal chain on the right
                         0, 1, 0, 0, 0, 1, 1, 0, 0,        //
                         0, 1, 1, 1, 1, 1, 0, 0, 0,        // ... joined at the foot
                         0, 0, 0, 0, 0, 0, 0, 0, 0,        //
                         7, 0, 0, 0, 0, 0, 0, 0, 0);       // a single pixel in a corner
  const cv::Mat part = whole(cv::Rect(0, 1, 8, 6));  // rows with padding, the top-right pixel left out
  ObjectCounter counter;
  // The U with the chain that touches it diagonally (11 + 2), the lone
  // pixel in the U's mouth, the corner pixel.
  const ObjectCount all = counter.Count(part, 1);
  EXPECT_EQ(all.objects, 3);
  EXPECT_EQ(all.pixels, 15);
  EXPECT_EQ(all.objects, OpenCvCount(part.clone(), 1).objects);
  const ObjectCount large = counter.Count(part, 2);
  EXPECT_EQ(large.objects, 1);
  EXPECT_EQ(large.pixels, 13);
}

}  // namespace
}  // namespace motion
