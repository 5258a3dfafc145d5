// A program started for a test with a bound on its processes, so that a regression that
// forks without end fails the test instead of the machine: in a pids cgroup of its own
// where the system offers one (the bound is the cgroup's pids.max), else in a process
// group of its own watched by the test (killed as a whole once it holds more processes
// than the bound). Whatever is left when the program ends is counted (orphans) and killed.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kavrel::e2e {

struct BoundedResult {
    int exitCode = -1;  // -1 when ended by a signal (signal holds it)
    int signal = 0;
    bool boundHit = false;  // the program reached the process bound
    int leftOver = 0;       // processes of the program still there after it ended
    long maxRssKb = 0;      // the peak memory of the program itself
    std::string out;
    std::string err;
    std::string how;  // "pids cgroup" or "process-group watchdog"
};

class BoundedCommand {
  public:
    struct Setting {
        std::string workingDirectory;
        std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
        int maxProcesses = 64;
    };
    BoundedCommand(const std::vector<std::string>& argv, const Setting& setting);
    ~BoundedCommand();
    BoundedCommand(const BoundedCommand&) = delete;
    BoundedCommand& operator=(const BoundedCommand&) = delete;

    int Pid() const { return pid_; }
    // Processes in the bound right now (the program and what it started).
    int Processes() const;
    void Signal(int signal);
    // Waits for the program (killing the whole bound after timeout), then gives what it
    // started linger for grace before counting and killing what is left.
    BoundedResult Wait(std::chrono::milliseconds timeout,
                       std::chrono::milliseconds grace = std::chrono::milliseconds(300));

  private:
    std::vector<int> Members() const;
    void KillAll();
    bool Watch();  // the watchdog's look; true when the bound was hit

    int pid_ = -1;
    int maxProcesses_ = 64;
    std::string cgroup_;  // empty: the watchdog
    std::string outFile_;
    std::string errFile_;
    bool ended_ = false;
    bool boundHit_ = false;
};

BoundedResult RunBounded(const std::vector<std::string>& argv,
                         const BoundedCommand::Setting& setting,
                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace kavrel::e2e
