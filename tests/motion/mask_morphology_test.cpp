// The detector's own mask growing and shrinking against OpenCV's dilate and
// erode with their default border, over sizes where the picture's edges
// meet the square (1 x 1, single rows and columns, smaller than the square)
// and ordinary ones, on random masks and on random levels.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "motion/mask_morphology.h"

namespace motion {
namespace {

TEST(MaskMorphology, SameAsOpenCvAtEverySizeAndRadius) {
  const cv::Size sizes[] = {{1, 1}, {1, 7}, {9, 1}, {2, 3}, {5, 4}, {37, 23}, {160, 120}, {161, 90}};
  cv::RNG rng(11);
  std::vector<std::uint8_t> scratch;
  for (const cv::Size size : sizes)
    for (int radius = 0; radius <= 3; ++radius)
      for (const bool levels : {false, true}) {
        cv::Mat src(size, CV_8UC1);
        rng.fill(src, cv::RNG::UNIFORM, 0, 256);
        if (!levels) cv::threshold(src, src, 230, 255, cv::THRESH_BINARY);  // sparse, as changed pixels are
        const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, {2 * radius + 1, 2 * radius + 1});
        cv::Mat expected, got;
        cv::dilate(src, expected, square);
        GrowMask(src, radius, got, scratch);
        EXPECT_EQ(cv::norm(expected, got, cv::NORM_INF), 0.0)
            << "grow " << size << " radius " << radius << (levels ? " levels" : " mask");
        cv::erode(src, expected, square);
        ShrinkMask(src, radius, got, scratch);
        EXPECT_EQ(cv::norm(expected, got, cv::NORM_INF), 0.0)
            << "shrink " << size << " radius " << radius << (levels ? " levels" : " mask");
      }
}

TEST(MaskMorphology, TakesAPartOfALargerPicture) {
  cv::Mat whole(40, 50, CV_8UC1, cv::Scalar(0));
  whole.at<std::uint8_t>(10, 10) = 255;
  whole.at<std::uint8_t>(10, 30) = 255;  // outside the part: must not reach into it
  const cv::Mat part = whole(cv::Rect(5, 5, 20, 20));
  std::vector<std::uint8_t> scratch;
  cv::Mat got;
  GrowMask(part, 2, got, scratch);
  EXPECT_EQ(cv::countNonZero(got), 25);
  EXPECT_EQ(got.at<std::uint8_t>(5, 5), 255);
}

}  // namespace
}  // namespace motion
