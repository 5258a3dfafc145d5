// Which records of a recorded log a replay entry sends, to which bus and when. The reader
// uses it to check a log before the run, the runner to play it.
#pragma once

#include <cstdint>

#include "sim/replay/frame_log_reader.h"
#include "sim/scenario/scenario.h"

namespace kavrel::scenario {

// The scenario bus a record goes to, or -1: only data frames of mapped interfaces whose
// identifier is one of ids are replayed.
int ReplayBusOf(const LogReplay& replay, const replay::LoggedFrame& frame);

// The run time a record recorded at recordedNs plays at: shifted so that the log's first
// record plays at replay.at, or unshifted; saturating instead of overflowing. A record
// earlier than the one before it plays right after that one (the runner's rule).
TimeNs ReplayTime(const LogReplay& replay, std::int64_t recordedNs);

// Reads the replays played at their recorded times ("at: recorded") against the run's
// start time: a log whose first record lies at or after startTimeNs counts from it, an
// earlier one from 0. Throws InputError (the scenario's file and the entry's line) when
// the first replayed frame would then play after the scenario's end.
void PlaceRecordedReplays(Scenario& scenario, std::int64_t startTimeNs);
void PlaceRecordedReplay(const Scenario& scenario, LogReplay& replay, std::int64_t startTimeNs);

}  // namespace kavrel::scenario
