// The runs of a campaign: each scenario file is one run, or with a sweep one run per
// combination of its parameters' values and per seed. A run is named by its scenario's
// file name and its values, "02-wakeup[t=120ms,seed=7]"; the names within a campaign are
// unique, and a run can be built again alone from its file and its index in that file.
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
    bool swept = false;             // the scenario has a sweep
    std::uint64_t indexInFile = 0;  // its place among the file's runs: what a child is given
    // Without a sweep: the scenario as the plan read it, so that the run does not read the
    // file and its databases again. Null when dropped (BuildRunScenario then reads them).
    std::shared_ptr<const scenario::Scenario> scenario;
};

// The most runs one campaign plans; a larger product of sweep values and seeds is refused
// before anything runs, naming the product.
inline constexpr std::uint64_t kMaxPlannedRuns = 10'000'000;

// The scenario files of the command line: files as given, directories' *.yaml and *.yml
// files (not their subdirectories) sorted by name. Throws InputError for a path that is
// neither, or a directory without scenarios.
std::vector<std::string> CollectScenarioFiles(const std::vector<std::string>& paths);

// The runs of one scenario file, counted but never listed: the run at an index is worked
// out from the index (parameters vary last-fastest, then seeds), so that a sweep of any
// size takes the memory of its values alone.
class FilePlan {
  public:
    // Reads the scenario (and its databases) once; throws what the reader throws.
    explicit FilePlan(const std::string& file);

    const std::string& File() const { return file_; }
    const std::string& Stem() const { return stem_; }
    bool Swept() const { return sweep_.has_value(); }
    // The product of the parameters' value counts and the seed count (saturating).
    std::uint64_t Count() const { return count_; }
    // "3 x 100000 x 100000 x 100000" for the message refusing a too large plan.
    std::string CountFactors() const;
    PlannedRun At(std::uint64_t index) const;
    // Forgets the scenario read while planning (a file without a sweep keeps it for its
    // run); the run then reads the file again.
    void DropScenario() { scenario_.reset(); }

  private:
    std::string file_;
    std::string stem_;
    std::optional<scenario::Sweep> sweep_;
    std::shared_ptr<const scenario::Scenario> scenario_;
    std::uint64_t count_ = 1;
};

// Every run of a campaign, file after file, addressed by one index.
class CampaignPlan {
  public:
    void Add(FilePlan plan);
    const std::vector<FilePlan>& Files() const { return files_; }
    // Every file's DropScenario: a campaign builds each run in a process of its own, and
    // holding every file's scenario (and its databases) until then could take much memory.
    void DropScenarios();
    std::uint64_t Count() const { return count_; }  // saturating
    PlannedRun At(std::uint64_t index) const;
    // The file (its place in Files()) that holds the run at index.
    std::size_t FileOf(std::uint64_t index) const;
    // The index of the run of that name, if there is one.
    std::optional<std::uint64_t> Find(const std::string& name) const;
    // Throws std::runtime_error when two runs would share a name (and so a folder): files
    // of one stem (a/s.yaml and b/s.yaml, or one file given twice), or a file whose stem
    // reads like a run of another ("s[t=1s].yaml" beside a swept s.yaml). Sweeps cannot
    // repeat a name within a file: their values are distinct and hold no ','.
    // unreadable: files that could not be planned, whose error outcome is named by stem.
    void CheckNamesUnique(const std::vector<std::string>& unreadable = {}) const;
    // Throws std::runtime_error when the plan holds more than kMaxPlannedRuns runs.
    void CheckSize() const;

  private:
    std::vector<FilePlan> files_;
    std::vector<std::uint64_t> firstIndex_;  // of each file's first run
    std::uint64_t count_ = 0;
};

// The scenario of one run: the file read with the run's key values, shifted and
// jittered. Throws InputError for a value the scenario does not take (naming the file,
// the sweep parameter's line and the value).
scenario::Scenario BuildRunScenario(const PlannedRun& run);

// "3/10" -> {3, 10}, 1 <= K <= N; empty when malformed.
struct Shard {
    std::size_t index = 1;  // K, 1-based
    std::size_t count = 1;  // N
};
std::optional<Shard> ParseShard(const std::string& text);
// Run number i (0-based, in campaign order) belongs to shard K of N when i mod N = K - 1:
// every shard gets every N-th run, so that long sweeps spread evenly.
bool InShard(std::uint64_t runIndex, const Shard& shard);

// The runs of a plan a command runs: all of them, the one of a name, a shard, or the one
// of a name if it falls into the shard (its place among the chosen is 0).
struct RunSelection {
    std::optional<std::uint64_t> only;
    std::optional<Shard> shard;
    // The first chosen index at or after from; total when there is none.
    std::uint64_t Next(std::uint64_t from, std::uint64_t total) const;
    std::uint64_t Count(std::uint64_t total) const;
};

// The share of a Slurm array task, from its environment: K = SLURM_ARRAY_TASK_ID -
// SLURM_ARRAY_TASK_MIN + 1, N = SLURM_ARRAY_TASK_COUNT. getenv is the lookup (a function,
// so that tests give their own). Empty with why set when the variables are missing or
// describe an array that is not one contiguous range of indices (a step, or gaps).
using EnvLookup = const char* (*)(const char*);
std::optional<Shard> ShardOfSlurmArray(EnvLookup lookup, std::string& why);

}  // namespace kavrel::campaign
