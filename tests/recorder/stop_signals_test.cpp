#include <gtest/gtest.h>

#include <pthread.h>

#include <csignal>

#include "recorder/stop_signals.h"
#include "recorder_test_support.h"

namespace recorder {
namespace {

// A terminal's Ctrl+C, a kill and a closed session must end the event loop
// (so the control finishes the recording), not the process.
TEST(StopSignals, EachStopSignalArrivesOnTheEventLoopInsteadOfKilling) {
  BlockStopSignals();
  StopSignals stopSignals;
  QList<int> received;
  QObject::connect(&stopSignals, &StopSignals::Received, [&](int number) { received << number; });
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(number);
    received.clear();
    // Directed at this thread, where the signals are blocked and wait for
    // the signalfd.
    ASSERT_EQ(pthread_kill(pthread_self(), number), 0);
    EXPECT_TRUE(test::WaitFor([&] { return !received.isEmpty(); }, 2000));
    EXPECT_EQ(received, QList<int>({number}));
  }
}

}  // namespace
}  // namespace recorder
