#include "sim/cli/interrupt_watch.h"

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "sim/runner/exit_cleanup.h"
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
    if (!received.compare_exchange_strong(none, signal)) {
#ifndef _WIN32
        // A second signal: the user insists, and the process ends by it at once. What the
        // run made for itself (the staging folder, the module copy) goes first.
        runner::RemoveRegisteredPaths();
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        // Held until this handler returns, then it ends the process.
        raise(signal);
#endif
        handlersInside.fetch_sub(1);
        return;
    }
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
struct sigaction previousHup {};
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
    // Interrupted system calls resume, so that no write of an output fails because of the
    // signal. A hang-up (the terminal went) stops the run as SIGTERM does.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previousInt);
    sigaction(SIGTERM, &action, &previousTerm);
    sigaction(SIGHUP, &action, &previousHup);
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
    sigaction(SIGHUP, &previousHup, nullptr);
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
#ifdef SIGHUP
    if (signal == SIGHUP) {
        return "SIGHUP";
    }
#endif
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace kavrel::cli
