#include "sim/runner/database_cycle_time.h"

#include "sim/scenario/scenario.h"

namespace kavrel::runner {

namespace {

// From the shortest frame period to what 32 bits hold; within them the conversion to
// nanoseconds cannot overflow.
constexpr double kMinCycleMs = static_cast<double>(scenario::kMinFramePeriodNs) / 1e6;
constexpr double kMaxCycleMs = 4294967295.0;

}  // namespace

DatabaseCycleTime CycleTimeOf(const database::Message& message) {
    const auto cycle = message.attributes.find(kCycleTimeAttribute);
    if (cycle == message.attributes.end() ||
        cycle->second.type == database::AttributeType::String || cycle->second.number == 0) {
        return {};
    }
    const double ms = cycle->second.number;
    const CycleTimeKind kind =
        ms >= kMinCycleMs && ms <= kMaxCycleMs ? CycleTimeKind::Cyclic : CycleTimeKind::OutOfRange;
    return DatabaseCycleTime{kind, ms, cycle->second.line};
}

}  // namespace kavrel::runner
