// Frames made ahead of the analysis: on a thread of their own or, on one
// core, on the analysis's own call. Both give the same items in the same
// order and stop asking the producer at its end; a consumer that gives up
// early stops a producer that would never end, even one waiting on a full
// queue.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "batch/job/produced_ahead.h"

namespace batch {
namespace {

TEST(ProducedAhead, SameItemsInOrderOnItsOwnThreadOrOnTheCallersAndNothingAskedPastTheEnd) {
  for (const bool ownThread : {false, true}) {
    SCOPED_TRACE(ownThread ? "own thread" : "caller's thread");
    std::atomic<int> calls = 0;
    std::atomic<bool> onCaller = true;
    const std::thread::id caller = std::this_thread::get_id();
    ProducedAhead<int> items(3);
    items.Start(
        [&]() -> std::optional<int> {
          if (std::this_thread::get_id() != caller) onCaller = false;
          const int made = calls++;
          if (made == 100) return std::nullopt;
          return made;
        },
        ownThread);
    for (int expected = 0; expected < 100; ++expected) {
      const std::optional<int> item = items.Next();
      ASSERT_TRUE(item.has_value());
      EXPECT_EQ(*item, expected);
    }
    EXPECT_FALSE(items.Next().has_value());
    EXPECT_FALSE(items.Next().has_value());
    items.Stop();
    EXPECT_EQ(calls, 101);
    EXPECT_EQ(onCaller, !ownThread);
  }
}

TEST(ProducedAhead, AConsumerThatGivesUpStopsAnEndlessProducer) {
  for (const bool ownThread : {false, true}) {
    SCOPED_TRACE(ownThread ? "own thread" : "caller's thread");
    ProducedAhead<int> items(2);
    int next = 0;
    items.Start([&]() -> std::optional<int> { return next++; }, ownThread);
    ASSERT_EQ(items.Next(), 0);
    // The producer is making or already waiting on the full queue.
    items.Stop();
    EXPECT_FALSE(items.Next().has_value());
  }
  // Destroyed without a Stop: the thread is joined, not left running.
  ProducedAhead<int> left(1);
  left.Start([]() -> std::optional<int> { return 1; }, true);
}

}  // namespace
}  // namespace batch
