// Simulation times (signed nanoseconds) as text for traces, without floating point.
#pragma once

#include <cstdint>
#include <string>

namespace kavrel::output {

// Seconds with the given number of decimals (0 to 9), truncated: 100000000 ns with 6
// decimals gives "0.100000"; a negative time gets a leading '-'.
std::string FormatSeconds(std::int64_t timeNs, int decimals);
// The same text appended to out, without a string of its own (for writers that write a
// line per frame).
void AppendFormattedSeconds(std::string& out, std::int64_t timeNs, int decimals);

}  // namespace kavrel::output
