// What a V4L2 driver reports, turned into what the dialogs offer; and nodes
// that are not cameras are never listed.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include "video/engine/capture/v4l2_device.h"
#include "video/engine/capture/v4l2_formats.h"

namespace {

using namespace video::engine::capture;

// Both JPEG fourccs share one name, and an unknown fourcc gives an empty name.
TEST(V4l2Formats, FourccsMapToNamesTheV4l2InputTakes) {
  struct Case {
    std::uint32_t fourcc;
    const char* name;
  };
  for (const Case& c : {Case{V4L2_PIX_FMT_YUYV, "yuyv422"}, Case{V4L2_PIX_FMT_MJPEG, "mjpeg"},
                        Case{V4L2_PIX_FMT_JPEG, "mjpeg"}, Case{V4L2_PIX_FMT_NV12, "nv12"},
                        Case{V4L2_PIX_FMT_GREY, "gray"}, Case{V4L2_PIX_FMT_H264, "h264"},
                        Case{v4l2_fourcc('Z', 'Z', 'Z', 'Z'), ""}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PixelFormatNameOfFourcc(c.fourcc), c.name);
  }
}

// A usual size fits when it lies within the range and is a whole number of steps from the minimum.
// In the second case 800 is left out because (800 - 64) / 64 = 11.5, while 1280 gives 19. When
// nothing fits, the maximum is offered alone.
TEST(V4l2Formats, StepwiseRangesOfferTheUsualSizesThatFit) {
  struct Case {
    const char* name;
    QSize minimum, maximum, step;
    std::vector<QSize> expected;
  };
  const Case cases[] = {
      {"continuous up to 720p", {16, 16}, {1280, 720}, {1, 1},
       {{160, 120}, {320, 240}, {640, 480}, {800, 600}, {1280, 720}}},
      {"steps of 64 from 64", {64, 64}, {1920, 1080}, {64, 8},
       {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}}},
      {"none fits: its largest", {300, 300}, {400, 350}, {2, 2}, {{400, 350}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UsualSizesWithin(c.minimum, c.maximum, c.step), c.expected);
  }
}

// The interval is a fraction of a second, so the rate is its inverse: 30000 / 1001 = 29.97 becomes
// 30, and 15 / 2 = 7.5 rounds up to 8. A zero numerator gives 0 instead of dividing by it.
TEST(V4l2Formats, FrameIntervalsBecomeRoundedRates) {
  EXPECT_EQ(FramesPerSecondOfInterval(1, 30), 30);
  EXPECT_EQ(FramesPerSecondOfInterval(1001, 30000), 30);
  EXPECT_EQ(FramesPerSecondOfInterval(2, 15), 8);
  EXPECT_EQ(FramesPerSecondOfInterval(0, 30), 0);
}

// Covers a device node that exists but is no video device, and a path that does not exist.
TEST(V4l2Device, NodesThatAreNotCamerasAreNotListed) {
  QString card;
  EXPECT_FALSE(V4l2Device::IsCaptureNode("/dev/null", &card));
  EXPECT_FALSE(V4l2Device::IsCaptureNode("/dev/no-such-video-node", &card));
}

}  // namespace
