// The cores used by default are those the process may run on (its affinity
// mask, as taskset or a scheduler's allocation leaves it), not the machine's.

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "platform/usable_cores.h"

namespace {

// The CPUs of the calling thread's mask, in order.
std::vector<int> AllowedCpus() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  EXPECT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  return cpus;
}

TEST(UsableCores, AreTheCpusOfTheAffinityMask) {
  const std::vector<int> allowed = AllowedCpus();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(platform::UsableCores(), static_cast<int>(allowed.size()));
  // A thread of its own narrows only its own mask.
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    if (count > allowed.size()) continue;
    SCOPED_TRACE(count);
    std::thread([&] {
      cpu_set_t mask;
      CPU_ZERO(&mask);
      for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &mask);
      ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
      EXPECT_EQ(platform::UsableCores(), static_cast<int>(count));
    }).join();
  }
}

}  // namespace
