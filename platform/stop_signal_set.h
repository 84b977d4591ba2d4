#pragma once
// The signals that ask a recording program to finish and stop: SIGINT,
// SIGTERM and SIGHUP. Both recorders block them and wait for them, so a
// recording is always finished before the program ends.

#include <csignal>

namespace platform {

sigset_t StopSignalSet();

}  // namespace platform
