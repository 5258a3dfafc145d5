#include "sim/scenario/log_replay.h"

#include <limits>

namespace kavrel::scenario {

int ReplayBusOf(const LogReplay& replay, const replay::LoggedFrame& frame) {
    if (frame.kind != replay::LoggedFrame::Kind::Data ||
        frame.interface >= replay.interfaceBus.size()) {
        return -1;
    }
    const int bus = replay.interfaceBus[frame.interface];
    if (bus < 0 || replay.ids.empty()) {
        return bus;
    }
    for (const IdRange& range : replay.ids) {
        if (frame.can.id >= range.first && frame.can.id <= range.last) {
            return bus;
        }
    }
    return -1;
}

TimeNs ReplayTime(const LogReplay& replay, std::int64_t recordedNs) {
    if (!replay.at) {
        return recordedNs;
    }
    // Both times are non-negative, so their difference cannot overflow; the sum can.
    const std::int64_t sinceFirst = recordedNs - replay.firstTimeNs;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (sinceFirst > 0 && sinceFirst > kMax - *replay.at) {
        return kMax;
    }
    const std::int64_t at = *replay.at + sinceFirst;
    return at < 0 ? 0 : at;
}

}  // namespace kavrel::scenario
