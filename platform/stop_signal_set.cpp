/*
 * Builds the signal set from empty, because sigaddset needs an initialised one.
 */
#include "platform/stop_signal_set.h"

namespace platform {

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace platform
