#pragma once
// How many processors this process may run on: the CPUs of its affinity
// mask (what taskset, a cgroup's cpuset or a batch scheduler's allocation
// leave it), not the machine's count, which std::thread::hardware_concurrency
// gives. At least 1. Read from the calling thread's mask: call it before
// any thread narrows its own.

namespace platform {

int UsableCores();

}  // namespace platform
