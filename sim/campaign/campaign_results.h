// The files a campaign leaves in its output directory, so that the results of many
// shards (array tasks, CI jobs) can be merged into one, and a campaign submitted again
// runs only what has no result yet:
//   <run folder>/result.json     what the run ended with, its index in the plan and the key
//                                of what it ran (scenario content, run name, tool version)
//   campaign.json                the plan: the scenario files, the number of runs and the
//   campaign-shard-K-of-N.json   plan's key, one per shard when sharded
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/campaign/run_outcome.h"
#include "sim/campaign/run_plan.h"

namespace kavrel::campaign {

inline constexpr const char* kRunResultFile = "result.json";

struct CampaignManifest {
    std::vector<std::string> scenarios;  // absolute paths, in plan order
    std::uint64_t planned = 0;
    std::string shard;  // "K/N", empty for the whole campaign
    std::string planKey;
    std::string tool;  // the tool's version
};

std::string ManifestFileName(const std::optional<Shard>& shard);
bool IsManifestFileName(const std::string& name);
std::string ManifestToJson(const CampaignManifest& manifest);
// Throws std::runtime_error for text that is not a manifest.
CampaignManifest ManifestFromJson(const std::string& text);

// The fingerprint of a file's bytes; throws std::runtime_error when it cannot be read.
std::uint64_t FileFingerprint(const std::filesystem::path& file);
// What a run's result stands for: the same key means the same scenario content, run name
// and tool version, so the result holds as it is.
std::string ContentKey(std::uint64_t fileFingerprint, const std::string& runName,
                       const std::string& tool);
// What a plan stands for: its files' contents and names and their runs' counts.
std::string PlanKey(const CampaignPlan& plan, const std::vector<std::uint64_t>& fingerprints,
                    const std::string& tool);

// Writes text to path through a temporary file beside it, so that a reader never sees half
// of it. Throws std::runtime_error naming the file.
void WriteFileWhole(const std::filesystem::path& path, const std::string& text);
std::string ReadFileWhole(const std::filesystem::path& path);
// The result in a run's folder; empty when there is none or it cannot be read.
std::optional<RunOutcome> ReadRunResult(const std::filesystem::path& runDir);

}  // namespace kavrel::campaign
