// Times and bit rates as scenarios write them. Times: a non-negative decimal number with a
// unit, ns, us, ms, s, min or h ("100ms", "2.5s", "1 min", "250us"; a bare "0" is allowed),
// converted exactly to integer nanoseconds. Bit rates: "500k", "500kbit", "500 kbit/s",
// "1M", "125000", "83.3k", in bit/s.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::sim {

// The latest end of a run (a scenario's end, --until): 10000 h, a little over a year.
// Far below the limit of the 64-bit nanosecond count (about 2.5 million hours), so that a
// time plus a period or a cycle within a run cannot overflow.
inline constexpr std::int64_t kMaxEndNs = 10000LL * 3600 * 1'000'000'000;
inline constexpr const char* kMaxEndText = "10000h";

// On failure returns empty and sets error to what was wrong ("negative time -1s",
// "missing unit in '100' ...").
std::optional<std::int64_t> ParseDuration(std::string_view text, std::string& error);

// Bit rates from 1 bit/s to 1 Mbit/s; on failure returns empty and sets error.
std::optional<std::uint32_t> ParseBitRate(std::string_view text, std::string& error);

// The shortest exact text in the units above: 2500000000 gives "2.5s", 100000000 "100ms".
std::string FormatDuration(std::int64_t timeNs);

}  // namespace kavrel::sim
