// Which pixels of the reduced picture the scene detector watches, from the
// regions and the mask given in the source picture's terms.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <string>

#include "batch/job/scene_frame_analyser.h"

namespace batch {
namespace {

TEST(WatchedArea, WorkingFactorKeepsAboutTheWorkingWidth) {
  struct Case {
    int width, factor;
  };
  for (const Case c : {Case{160, 1}, {320, 1}, {480, 2}, {640, 2}, {768, 2}, {1280, 4}, {1920, 6}, {3840, 12}}) {
    EXPECT_EQ(WorkingFactor(c.width, 320), c.factor) << c.width;
  }
}

TEST(WatchedArea, RegionsAndMaskInSourcePixels) {
  const cv::Size picture(640, 480);  // 320 x 240 at factor 2
  cv::Mat leftHalf(30, 40, CV_8UC1, cv::Scalar(0));
  leftHalf.colRange(0, 20).setTo(255);
  struct Case {
    const char* name;
    std::vector<WatchRegion> regions;
    bool mask;
    int watchedPixels;      // of the 320 x 240 working picture; 0: nothing watched, an error
    cv::Point inside, outside;
  };
  const Case cases[] = {
      {"everything", {}, false, 320 * 240, {0, 0}, {-1, -1}},
      {"one region, every touched pixel", {{11, 21, 20, 10}}, false, 11 * 6, {5, 10}, {16, 10}},
      {"two regions overlapping", {{0, 0, 100, 100}, {50, 50, 100, 100}}, false, 2 * 50 * 50 - 25 * 25, {70, 70}, {10, 60}},
      {"a region reaching past the picture", {{600, 400, 500, 500}}, false, 20 * 40, {319, 239}, {299, 200}},
      {"a region outside the picture", {{700, 0, 50, 50}}, false, 0, {}, {}},
      {"the mask's white left half", {}, true, 160 * 240, {10, 10}, {200, 10}},
      {"a region and the mask together", {{0, 0, 640, 100}}, true, 160 * 50, {10, 10}, {200, 10}},
      {"a region where the mask is black", {{400, 0, 100, 100}}, true, 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectorSettings detector;
    detector.regions = c.regions;
    if (c.mask) {
      detector.mask = leftHalf;
      detector.maskPath = "left.png";
    }
    std::string error;
    const cv::Mat watched = WatchedArea(detector, picture, 2, &error);
    if (c.watchedPixels == 0) {
      EXPECT_TRUE(watched.empty());
      EXPECT_NE(error.find("nothing of the 640 x 480 picture is watched"), std::string::npos) << error;
      continue;
    }
    ASSERT_EQ(watched.size(), cv::Size(320, 240)) << error;
    EXPECT_EQ(cv::countNonZero(watched), c.watchedPixels);
    EXPECT_EQ(watched.at<std::uint8_t>(c.inside), 255);
    if (c.outside.x >= 0) {
      EXPECT_EQ(watched.at<std::uint8_t>(c.outside), 0);
    }
  }
}

// The scan's own block average must give the very pixels OpenCV's area
// resize gives, or the detector's decisions would move with the change.
TEST(WatchedArea, BlockAverageMatchesOpenCvAreaResize) {
  struct Case {
    int cols, rows, factor;
  };
  cv::RNG random(19);
  for (const Case c : {Case{1920, 1080, 12}, {1923, 1085, 12}, {640, 480, 3}, {961, 541, 6}, {3840, 2160, 24},
                       {100, 50, 5}, {17, 9, 8}, {7, 7, 1}, {64, 32, 2}, {65, 33, 2}}) {
    SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows) + " / " + std::to_string(c.factor));
    cv::Mat noise(c.rows, c.cols, CV_8UC1);
    random.fill(noise, cv::RNG::UNIFORM, 0, 256);
    // Sums that land on a half are where two ways of rounding part.
    cv::Mat halves(c.rows, c.cols, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.cols; x += 2) halves.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(1 + 2 * (y % 4));
    for (const cv::Mat& src : {noise, halves, cv::Mat(c.rows, c.cols, CV_8UC1, cv::Scalar(255))}) {
      const cv::Size size(c.cols / c.factor, c.rows / c.factor);
      cv::Mat expected;
      cv::resize(src(cv::Rect(0, 0, size.width * c.factor, size.height * c.factor)), expected, size, 0, 0,
                 cv::INTER_AREA);
      cv::Mat reduced;
      AverageBlocks(src, c.factor, reduced);
      ASSERT_EQ(reduced.size(), size);
      EXPECT_EQ(cv::norm(reduced, expected, cv::NORM_INF), 0.0);
    }
  }
}

}  // namespace
}  // namespace batch
