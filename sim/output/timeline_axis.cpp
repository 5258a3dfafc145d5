/*
 * Picks the axis step from a rising table of round values, with the largest unit that is not
 * longer than the step, and writes times in that unit.
 */
#include "sim/output/timeline_axis.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kavrel::output {

AxisScale ChooseAxisScale(std::int64_t endNs) {
    static constexpr std::int64_t kSecond = 1000000000;
    std::vector<std::int64_t> steps;
    // The table must stay in rising order, since the search below takes the first step that is
    // large enough. This loop ends at 5 s and the list after it goes on from 10 s.
    for (std::int64_t power = 1; power < 10 * kSecond; power *= 10) {
        steps.push_back(power);
        steps.push_back(2 * power);
        steps.push_back(5 * power);
    }
    for (std::int64_t s :
         {10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 21600, 43200, 86400}) {
        steps.push_back(s * kSecond);
    }
    // An end of 10 s wants 1.25 s and gets a step of 2 s; an end of zero still wants 1 ns.
    std::int64_t wanted = std::max<std::int64_t>(endNs / 8, 1);
    std::int64_t step = steps.back();
    for (std::int64_t candidate : steps) {
        if (candidate >= wanted) {
            step = candidate;
            break;
        }
    }
    while (step < wanted) {  // runs longer than the table: whole days
        step += 86400 * kSecond;
    }
    if (step >= 3600 * kSecond) {
        return {step, 3600 * kSecond, "h"};
    }
    if (step >= 60 * kSecond) {
        return {step, 60 * kSecond, "min"};
    }
    if (step >= kSecond) {
        return {step, kSecond, "s"};
    }
    if (step >= 1000000) {
        return {step, 1000000, "ms"};
    }
    if (step >= 1000) {
        return {step, 1000, "\xC2\xB5s"};
    }
    return {step, 1, "ns"};
}

std::string AxisLabel(std::int64_t timeNs, const AxisScale& scale) {
    // Labels are whole multiples of the step; three decimals cover every step/unit pair.
    std::int64_t whole = timeNs / scale.unitNs;
    // Thousandths of the unit: 1250000000 ns in seconds gives part 250, and trimming turns ".250"
    // into ".25". A part other than 0 has a nonzero digit, which stops the trimming before the
    // point.
    std::int64_t part = (timeNs % scale.unitNs) * 1000 / scale.unitNs;
    std::string text = std::to_string(whole);
    if (part != 0) {
        char buffer[24];  // room for any 64-bit value, though part is below 1000
        std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(part));
        std::string decimals = buffer;
        while (decimals.back() == '0') {
            decimals.pop_back();
        }
        text += decimals;
    }
    return text + " " + scale.unit;
}

}  // namespace kavrel::output
