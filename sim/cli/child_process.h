// Runs of a campaign each in a process of their own, because the module keeps
// process-wide state (one simulation per process). Started from this executable with
// arguments; waited for in whatever order they end.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrel::cli {

// This executable's file, to start runs with; empty when the system does not say.
std::string SelfExecutable();

class ChildProcesses {
  public:
    // Starts program with args (args[0] is the program's name as it sees it); returns a
    // handle for the caller, or throws std::runtime_error.
    int Start(const std::string& program, const std::vector<std::string>& args);

    struct Ended {
        int handle = 0;
        int exitCode = 0;  // 128 + the signal for a process ended by one
        bool bySignal = false;
    };
    // Waits until one started process ends; empty when none is running.
    std::optional<Ended> WaitAny();
    // Asks every running process to stop (SIGTERM), as an interrupt of the campaign does.
    void StopAll();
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
