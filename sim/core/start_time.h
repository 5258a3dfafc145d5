// The wall-clock instant that simulation time 0 stands for unless a run is told another:
// 2024-01-01T00:00:00Z, fixed so that the same run gives the same bytes. Every output with
// wall-clock times counts from the run's start time, and a recorded log replayed at its
// recorded times is read against it.
#pragma once

#include <cstdint>

namespace kavrel::sim {

inline constexpr std::int64_t kDefaultStartTimeNs = 1704067200LL * 1000000000LL;

}  // namespace kavrel::sim
