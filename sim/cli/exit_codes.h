// The exit codes of kavrel-sim.
#pragma once

namespace kavrel::cli {

inline constexpr int kExitSuccess = 0;   // every expectation held
inline constexpr int kExitFailed = 1;    // an expectation failed, or the run was aborted
inline constexpr int kExitBadInput = 2;  // bad input, or the module could not be loaded

}  // namespace kavrel::cli
