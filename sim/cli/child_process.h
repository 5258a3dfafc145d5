// Runs of a campaign each in a process of their own, because the module keeps
// process-wide state (one simulation per process). Started from this executable with
// arguments; waited for in whatever order they end, together with the signals that stop
// the campaign.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::cli {

// This executable's file, to start runs with; empty when the system does not say.
std::string SelfExecutable();

// While one exists, SIGINT, SIGTERM and SIGHUP do not act on this process: they are held
// for ChildProcesses::Wait, which reports them, so that no signal is lost between two
// waits. Pending ones are collected (Taken) when it ends, before the old mask returns.
class StopSignalGate {
  public:
    StopSignalGate();
    ~StopSignalGate();
    StopSignalGate(const StopSignalGate&) = delete;
    StopSignalGate& operator=(const StopSignalGate&) = delete;
    // Signals that arrived and have not been reported by Wait.
    std::vector<int> TakePending();

  private:
    void* previous_;  // the signal mask before
};

class ChildProcesses {
  public:
    // Ends (SIGKILL) and waits for any process still running.
    ~ChildProcesses();
    // Starts program with args (args[0] is the program's name as it sees it), with the
    // default signal mask and handling whatever this process holds; returns a handle for
    // the caller, or throws std::runtime_error.
    int Start(const std::string& program, const std::vector<std::string>& args);

    struct Ended {
        int handle = 0;
        int exitCode = 0;  // 128 + the signal for a process ended by one
        bool bySignal = false;
    };
    struct Event {
        std::optional<Ended> ended;  // a started process ended
        int signal = 0;              // or a stop signal arrived (with a StopSignalGate)
    };
    // Waits up to timeout for a process to end or a held stop signal; neither: timeout.
    Event Wait(std::chrono::milliseconds timeout);
    // Sends signal to every running process (a stop of the campaign: SIGTERM).
    void SignalAll(int signal);
    std::size_t Running() const { return running_.size(); }

  private:
    struct Child {
        int handle;
        long long id;
    };
    std::vector<Child> running_;
    int nextHandle_ = 0;
};

}  // namespace kavrel::cli
