// Where captured pictures land on the output's frame grid.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "headless/frame_timeline.h"

namespace {

struct TimelineCase {
  const char* name;
  std::vector<std::int64_t> captureMs;  // capture times of successive pictures
  std::vector<std::int64_t> slots;      // expected slots (-1: dropped)
  int maxLeadSlots = 0;
};

TEST(FrameTimeline, PlacesPicturesOnTheGrid) {
  const TimelineCase cases[] = {
      {"on time", {1000, 1040, 1080, 1120}, {0, 1, 2, 3}},
      {"jitter both ways", {0, 45, 78, 121}, {0, 1, 2, 3}},
      // 30 ms late and then on time again: the late one would round onto the
      // next picture's slot; it takes the free slot after it instead.
      {"late picture is not dropped", {0, 40, 110, 120, 160}, {0, 1, 3, 4, 5}},
      {"a burst after a stall keeps every picture", {0, 40, 200, 201, 202, 203, 240},
       {0, 1, 5, 6, 7, 8, 9}},
      {"a real gap stays a gap", {0, 40, 400, 440}, {0, 1, 10, 11}},
      {"lead is bounded", {0, 0, 0, 0, 0}, {0, 1, 2, -1, -1}, 2},
      {"clock going back", {1000, 960, 1040}, {0, 1, 2}},
  };
  for (const TimelineCase& c : cases) {
    headless::FrameTimeline timeline(25, c.maxLeadSlots);
    std::vector<std::int64_t> slots;
    for (std::int64_t ms : c.captureMs) slots.push_back(timeline.Place(ms * 1000));
    EXPECT_EQ(slots, c.slots) << c.name;
  }
}

TEST(FrameTimeline, RestartBeginsAtSlotZeroAndSlotTimesRoundTrip) {
  headless::FrameTimeline timeline(30);
  timeline.Place(5'000'000);
  timeline.Place(5'033'333);
  timeline.Restart();
  EXPECT_EQ(timeline.Place(99'000'000), 0);
  // The writer turns offsets back into slots by round(seconds x rate).
  for (std::int64_t slot : {1, 2, 29, 30, 31, 107999}) {
    const double seconds = timeline.SlotUs(slot) / 1e6;
    EXPECT_EQ(std::llround(seconds * 30), slot);
  }
  EXPECT_EQ(timeline.SlotsIn(60.0), 1800);
}

}  // namespace
