// Wall-clock times as ISO 8601 text in UTC, for start times of captures and reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::output {

// "2024-01-01T00:00:00Z", with nine decimals of the second when it has a fraction; from
// nanoseconds since 1970-01-01T00:00:00Z.
std::string FormatUtc(std::int64_t epochNs);

// "2024-05-17", "2024-05-17T08:30", "2024-05-17T08:30:00.25Z", "2024-05-17 08:30:00+02:00":
// a date, optionally with a time (T or a space between) and a zone (Z, +HH:MM, +HHMM or
// +HH; none means UTC) -> nanoseconds since 1970. Years 1970 to 2200 (nanoseconds fit 64 bits).
// Empty with error set to what is wrong.
std::optional<std::int64_t> ParseUtc(std::string_view text, std::string& error);

}  // namespace kavrel::output
