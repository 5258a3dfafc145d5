// Ctrl-C, SIGTERM and SIGHUP during a run: while a watch exists they no longer end the
// process; the first one is remembered and stops the watched simulation at its next
// event, so that the run is finished and its outputs are complete files of what happened
// until then. A second one ends the process at once (the user insists), after removing
// what the run made for itself (staging folder, module copy: exit_cleanup.h).
// On Windows only SIGINT arrives (Ctrl-C, through the C runtime, on a thread of its own);
// SIGTERM is watched there too but never raised by the system.
#pragma once

namespace kavrel::runner {
class Simulation;
}

namespace kavrel::cli {

class InterruptWatch {
  public:
    // Installs the handlers; restores the previous ones on destruction. One at a time.
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // From now on a signal stops simulation; one that came before stops it at once.
    void Watch(runner::Simulation& simulation);
    // Stops forwarding, and returns once no handler is using the simulation any more.
    void Unwatch();

    // The first signal received (SIGINT, SIGTERM, SIGHUP), or 0.
    static int Received();
    // "SIGINT", "SIGTERM", "SIGHUP".
    static const char* Name(int signal);
};

}  // namespace kavrel::cli
