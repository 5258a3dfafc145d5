// Progress of a long run on the terminal: once a run has taken about a second of wall
// time, one line on standard error shows how far the simulation has got, rewritten in
// place a few times per second and erased at the end. Nothing when disabled (quiet, or
// standard error is not a terminal).
#pragma once

#include <chrono>
#include <cstdint>

namespace kavrel::cli {

// Whether standard error is a terminal.
bool StderrIsTerminal();

class ProgressDisplay {
  public:
    explicit ProgressDisplay(bool enabled);
    ~ProgressDisplay() { Clear(); }
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void Update(std::int64_t nowNs, std::int64_t endNs);
    // Erases the line, if one was shown.
    void Clear();

  private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point lastShown_;
};

}  // namespace kavrel::cli
