// The time axis of the timeline: a step that gives about eight labels and the labels' text.
#pragma once

#include <cstdint>
#include <string>

namespace kavrel::output {

struct AxisScale {
    std::int64_t stepNs;
    std::int64_t unitNs;
    const char* unit;
};

// A step of 1, 2 or 5 times a power of ten below 10 s, then steps that suit minutes,
// hours and days, chosen to give about eight labels up to endNs.
AxisScale ChooseAxisScale(std::int64_t endNs);
// timeNs (a whole multiple of the step) in the scale's unit: "1.5 s", "20 min".
std::string AxisLabel(std::int64_t timeNs, const AxisScale& scale);

}  // namespace kavrel::output
