#include "sim/cli/interrupt_watch.h"

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "sim/runner/simulation.h"

namespace kavrel::cli {

namespace {

// What the handler may touch: lock-free atomics only.
std::atomic<int> received{0};
std::atomic<runner::Simulation*> watched{nullptr};
std::atomic<int> handlersInside{0};
std::atomic<bool> installed{false};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<runner::Simulation*>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
    handlersInside.fetch_add(1);
    int none = 0;
    received.compare_exchange_strong(none, signal);
    if (runner::Simulation* simulation = watched.load()) {
        simulation->RequestStop();
    }
    handlersInside.fetch_sub(1);
}

#ifdef _WIN32
using Previous = void (*)(int);
Previous previousInt = SIG_DFL;
Previous previousTerm = SIG_DFL;
#else
struct sigaction previousInt {};
struct sigaction previousTerm {};
#endif

}  // namespace

InterruptWatch::InterruptWatch() {
    if (installed.exchange(true)) {
        throw std::logic_error("only one interrupt watch at a time");
    }
    received.store(0);
#ifdef _WIN32
    // The C runtime resets a handler to the default before calling it: a second Ctrl-C
    // ends the process.
    previousInt = std::signal(SIGINT, OnInterrupt);
    previousTerm = std::signal(SIGTERM, OnInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // Once: a second signal takes the default action. Interrupted system calls resume, so
    // that no write of an output fails because of the signal.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
#endif
}

InterruptWatch::~InterruptWatch() {
    Unwatch();
#ifdef _WIN32
    std::signal(SIGINT, previousInt);
    std::signal(SIGTERM, previousTerm);
#else
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
#endif
    installed.store(false);
}

void InterruptWatch::Watch(runner::Simulation& simulation) {
    watched.store(&simulation);
    if (received.load() != 0) {
        simulation.RequestStop();
    }
}

void InterruptWatch::Unwatch() {
    watched.store(nullptr);
    // A handler on another thread (Windows) may still hold the pointer.
    while (handlersInside.load() != 0) {
        std::this_thread::yield();
    }
}

int InterruptWatch::Received() {
    return received.load();
}

const char* InterruptWatch::Name(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace kavrel::cli
