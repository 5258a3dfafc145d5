/*
 * Splits a time's magnitude into whole seconds and a nine-digit remainder and writes both with
 * integer arithmetic.
 */
#include "sim/output/time_text.h"

#include <charconv>

namespace kavrel::output {

void AppendFormattedSeconds(std::string& out, std::int64_t timeNs, int decimals) {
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
    // Drops the digits that are not wanted, without rounding: 1999999999 ns with 2 decimals leaves
    // 99 and gives "1.99".
    for (int i = decimals; i < 9; ++i) {
        fraction /= 10;
    }
    if (negative) {
        out.push_back('-');
    }
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, seconds).ptr);
    if (decimals == 0) {
        return;
    }
    out.push_back('.');
    char digits[9];
    // Filled from the right so that leading zeros survive: 50000000 ns with 3 decimals leaves 50,
    // written as "050".
    for (int i = decimals - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    out.append(digits, static_cast<std::size_t>(decimals));
}

std::string FormatSeconds(std::int64_t timeNs, int decimals) {
    std::string text;
    AppendFormattedSeconds(text, timeNs, decimals);
    return text;
}

}  // namespace kavrel::output
