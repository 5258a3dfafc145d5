#include "sim/scenario/log_replay.h"

#include <limits>

#include "sim/core/input_error.h"
#include "sim/core/units.h"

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
        // A record before the base (a log whose times go backwards) plays at once.
        const std::int64_t sinceBase = recordedNs - replay.recordedBaseNs;
        return sinceBase < 0 ? 0 : sinceBase;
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

void PlaceRecordedReplay(const Scenario& scenario, LogReplay& replay, std::int64_t startTimeNs) {
    if (replay.at) {
        return;
    }
    replay.recordedBaseNs = replay.firstTimeNs >= startTimeNs ? startTimeNs : 0;
    const TimeNs firstPlays = ReplayTime(replay, replay.firstReplayedNs);
    if (firstPlays > scenario.end) {
        throw InputError(scenario.source, replay.line,
                         replay.key + ": the first frame of log '" + replay.path + "' plays at " +
                             sim::FormatDuration(firstPlays) + ", after the end " +
                             sim::FormatDuration(scenario.end) +
                             " (give at: TIME to play the log from then)");
    }
}

void PlaceRecordedReplays(Scenario& scenario, std::int64_t startTimeNs) {
    for (LogReplay& replay : scenario.replays) {
        PlaceRecordedReplay(scenario, replay, startTimeNs);
    }
}

}  // namespace kavrel::scenario
