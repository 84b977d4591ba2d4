#include "platform/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

namespace platform {

int UsableCores() {
  // A mask sized for the machine's processors: cpu_set_t holds only 1024.
  const int machine = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int slots = std::max(machine, CPU_SETSIZE); slots <= (1 << 20); slots *= 2) {
    std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> mask(CPU_ALLOC(slots), [](cpu_set_t* m) { CPU_FREE(m); });
    if (!mask) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(slots);
    if (sched_getaffinity(0, bytes, mask.get()) == 0) return std::max(1, CPU_COUNT_S(bytes, mask.get()));
    if (errno != EINVAL) break;  // EINVAL: the kernel's mask is larger than ours
  }
  return machine;
}

}  // namespace platform
