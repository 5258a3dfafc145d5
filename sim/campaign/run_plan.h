// The runs of a campaign: each scenario file is one run, or with a sweep one run per
// combination of its parameters' values and per seed. A run is named by its scenario's
// file name and its values, "02-wakeup[t=120ms,seed=7]", and can be built again alone from
// that name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"

namespace kavrel::campaign {

struct PlannedRun {
    std::string file;                     // the scenario file as given
    std::string name;                     // "stem" or "stem[p=v,...,seed=S]"
    std::vector<std::size_t> valueIndex;  // per sweep parameter
    std::optional<std::uint64_t> seed;
    bool swept = false;  // the scenario has a sweep
    // Without a sweep: the scenario as PlanRuns read it, so that the run does not read the
    // file and its databases again. Null when dropped (BuildRunScenario then reads them).
    std::shared_ptr<const scenario::Scenario> scenario;
};

// The scenario files of the command line: files as given, directories' *.yaml and *.yml
// files (not their subdirectories) sorted by name. Throws InputError for a path that is
// neither, or a directory without scenarios.
std::vector<std::string> CollectScenarioFiles(const std::vector<std::string>& paths);

// Every run of file, in a fixed order (parameters vary last-fastest, then seeds). Reads
// the scenario (and its databases) once; throws what the reader throws.
std::vector<PlannedRun> PlanRuns(const std::string& file);

// The scenario of one run: the file read with the run's key values, shifted and
// jittered (without a sweep: the scenario PlanRuns read, when the run still holds it). Throws
// InputError for a value the scenario does not take (naming the file, the sweep parameter's line
// and the value).
scenario::Scenario BuildRunScenario(const PlannedRun& run);

// "3/10" -> {3, 10}, 1 <= K <= N; empty when malformed.
struct Shard {
    std::size_t index = 1;  // K, 1-based
    std::size_t count = 1;  // N
};
std::optional<Shard> ParseShard(const std::string& text);
// Run number i (0-based, in campaign order) belongs to shard K of N when i mod N = K - 1:
// every shard gets every N-th run, so that long sweeps spread evenly.
bool InShard(std::size_t runIndex, const Shard& shard);

}  // namespace kavrel::campaign
