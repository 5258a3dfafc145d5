#include "sim/output/time_text.h"

#include <cstdio>

namespace kavrel::output {

std::string FormatSeconds(std::int64_t timeNs, int decimals) {
    if (decimals < 0) {
        decimals = 0;
    }
    if (decimals > 9) {
        decimals = 9;
    }
    bool negative = timeNs < 0;
    // Work on the magnitude in unsigned arithmetic so that the most negative value is fine.
    std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(timeNs) : static_cast<std::uint64_t>(timeNs);
    std::uint64_t seconds = magnitude / 1000000000u;
    std::uint64_t fraction = magnitude % 1000000000u;
    for (int i = decimals; i < 9; ++i) {
        fraction /= 10;
    }
    char buffer[48];
    if (decimals == 0) {
        std::snprintf(buffer, sizeof buffer, "%s%llu", negative ? "-" : "",
                      static_cast<unsigned long long>(seconds));
    } else {
        std::snprintf(buffer, sizeof buffer, "%s%llu.%0*llu", negative ? "-" : "",
                      static_cast<unsigned long long>(seconds), decimals,
                      static_cast<unsigned long long>(fraction));
    }
    return buffer;
}

}  // namespace kavrel::output
