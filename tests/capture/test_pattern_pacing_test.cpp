// The test pattern's pacing on a clock the test drives: a frame comes when
// its time has passed, a Read never waits longer than its time-out (it says
// Timeout and the frame comes with a later Read), and a reader that fell
// behind gets the frames it owes at once.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "capture/test_pattern_device.h"
#include "capture/capture_clock.h"

namespace {

using video::engine::capture::DeviceFrame;
using video::engine::capture::FrameKind;
using video::engine::capture::OpenRequest;
using video::engine::capture::PacingClock;
using video::engine::capture::ReadStatus;
using video::engine::capture::TestPatternDevice;

// Waits move its time at once; it keeps each wait asked for.
class StepClock final : public PacingClock {
 public:
  std::int64_t NowUs() const override { return nowUs_; }
  void WaitUs(std::int64_t durationUs) override {
    waitsUs.push_back(durationUs);
    if (durationUs > 0) nowUs_ += durationUs;
  }
  void Jump(std::int64_t us) { nowUs_ += us; }

  std::vector<std::int64_t> waitsUs;

 private:
  std::int64_t nowUs_ = 1'000'000'000;
};

struct Opened {
  std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
  TestPatternDevice device{clock};
};

// A pattern at 2 fps: its frames are 500 ms apart.
void Open(Opened& o) {
  OpenRequest request;
  request.format.pixelFormat = "yuv420p";
  request.format.width = 64;
  request.format.height = 48;
  request.format.framesPerSecond = 2;
  ASSERT_EQ(o.device.Open(request).error, video::VideoError::None);
}

TEST(TestPatternPacing, AReadWaitsNoLongerThanItsTimeOut) {
  struct Case {
    const char* name;
    int timeoutMs;
    int timeoutsBeforeTheSecondFrame;
  };
  const Case cases[] = {
      {"100 ms: five waits of 100 ms, the last one ending at the frame's time", 100, 4},
      {"300 ms: one time-out, then the rest of the frame period", 300, 1},
      {"longer than the frame period: the frame at its time", 5000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o;
    Open(o);
    DeviceFrame frame;
    ASSERT_EQ(o.device.Read(c.timeoutMs, frame), ReadStatus::Frame);  // the first at once
    EXPECT_EQ(frame.kind, FrameKind::Video);
    const std::int64_t firstUs = o.clock->NowUs();
    int timeouts = 0;
    ReadStatus status;
    while ((status = o.device.Read(c.timeoutMs, frame)) == ReadStatus::Timeout) ASSERT_LE(++timeouts, 100);
    ASSERT_EQ(status, ReadStatus::Frame);
    EXPECT_EQ(timeouts, c.timeoutsBeforeTheSecondFrame);
    EXPECT_EQ(o.clock->NowUs() - firstUs, 500'000);
    for (const std::int64_t waitUs : o.clock->waitsUs) EXPECT_LE(waitUs, std::int64_t{c.timeoutMs} * 1000);
  }
}

TEST(TestPatternPacing, ATimeOutOfZeroDoesNotWaitAndAReaderBehindCatchesUp) {
  Opened o;
  Open(o);
  DeviceFrame frame;
  ASSERT_EQ(o.device.Read(0, frame), ReadStatus::Frame);
  const std::int64_t firstUs = o.clock->NowUs();
  EXPECT_EQ(o.device.Read(0, frame), ReadStatus::Timeout);
  EXPECT_EQ(o.clock->NowUs(), firstUs);
  // Two seconds late: the four frames owed come without a wait, the fifth
  // at its own time.
  o.clock->Jump(2'000'000);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(o.device.Read(0, frame), ReadStatus::Frame) << i;
  EXPECT_EQ(o.clock->NowUs(), firstUs + 2'000'000);
  EXPECT_EQ(o.device.Read(0, frame), ReadStatus::Timeout);
  ASSERT_EQ(o.device.Read(1000, frame), ReadStatus::Frame);
  EXPECT_EQ(o.clock->NowUs(), firstUs + 2'500'000);
}

TEST(TestPatternPacing, AClosedPatternFailsItsReads) {
  Opened o;
  DeviceFrame frame;
  EXPECT_EQ(o.device.Read(100, frame), ReadStatus::Failed);
  Open(o);
  o.device.Close();
  EXPECT_EQ(o.device.Read(100, frame), ReadStatus::Failed);
  EXPECT_TRUE(o.clock->waitsUs.empty());
}

}  // namespace
