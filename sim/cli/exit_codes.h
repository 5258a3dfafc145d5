// The exit codes of kavrel-sim.
#pragma once

namespace kavrel::cli {

inline constexpr int kExitSuccess = 0;   // every expectation held
inline constexpr int kExitFailed = 1;    // an expectation failed, or the run was aborted
inline constexpr int kExitBadInput = 2;  // bad input, or the module could not be loaded

// An interrupted run (it was finished and its outputs written): 128 + the signal's number,
// as shells report a program ended by it; 130 for SIGINT, 143 for SIGTERM.
inline constexpr int ExitCodeOfSignal(int signal) {
    return 128 + signal;
}

}  // namespace kavrel::cli
