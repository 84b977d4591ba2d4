// Which pixels of the reduced picture the scene detector watches, from the
// regions and the mask given in the source picture's terms.

#include <gtest/gtest.h>

#include "batch/scene_frame_analyser.h"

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

}  // namespace
}  // namespace batch
