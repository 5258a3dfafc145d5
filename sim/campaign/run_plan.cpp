#include "sim/campaign/run_plan.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <system_error>

#include "sim/campaign/seeded_random.h"
#include "sim/core/input_error.h"
#include "sim/core/units.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::campaign {

namespace fs = std::filesystem;

namespace {

std::string RunName(const std::string& stem, const scenario::Sweep& sweep,
                    const std::vector<std::size_t>& valueIndex,
                    const std::optional<std::uint64_t>& seed) {
    std::string name = stem + "[";
    for (std::size_t p = 0; p < sweep.parameters.size(); ++p) {
        const scenario::SweepParameter& parameter = sweep.parameters[p];
        name += (p == 0 ? "" : ",") + parameter.name + "=" + parameter.values[valueIndex[p]];
    }
    if (seed) {
        name += std::string(sweep.parameters.empty() ? "" : ",") + "seed=" + std::to_string(*seed);
    }
    return name + "]";
}

std::int64_t Jitter(SeededRandom& random, std::int64_t at, std::int64_t amount, std::int64_t end) {
    if (amount <= 0) {
        return at;
    }
    return std::clamp<std::int64_t>(at + random.Uniform(-amount, amount), 0, end);
}

}  // namespace

std::vector<std::string> CollectScenarioFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            std::vector<std::string> inDirectory;
            for (const fs::directory_entry& entry : fs::directory_iterator(path, ec)) {
                const std::string extension = entry.path().extension().string();
                if ((extension == ".yaml" || extension == ".yml") && entry.is_regular_file(ec)) {
                    inDirectory.push_back(entry.path().string());
                }
            }
            if (ec) {
                throw InputError(path, 0, "cannot list the directory: " + ec.message());
            }
            if (inDirectory.empty()) {
                throw InputError(path, 0, "the directory holds no scenario (*.yaml)");
            }
            std::sort(inDirectory.begin(), inDirectory.end());
            files.insert(files.end(), inDirectory.begin(), inDirectory.end());
        } else {
            // The reader says what is wrong with anything that is not a regular file.
            files.push_back(path);
        }
    }
    return files;
}

namespace {

std::uint64_t SaturatingMultiply(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) {
        return UINT64_MAX;
    }
    return a * b;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace

FilePlan::FilePlan(const std::string& file) : file_(file), stem_(fs::path(file).stem().string()) {
    scenario::Scenario scenario = scenario::ReadScenarioFile(file);
    if (!scenario.sweep) {
        scenario_ = std::make_shared<const scenario::Scenario>(std::move(scenario));
        return;
    }
    sweep_ = std::move(*scenario.sweep);
    for (const scenario::SweepParameter& parameter : sweep_->parameters) {
        count_ = SaturatingMultiply(count_, parameter.values.size());
    }
    if (!sweep_->seeds.empty()) {
        count_ = SaturatingMultiply(count_, sweep_->seeds.size());
    }
}

std::string FilePlan::CountFactors() const {
    if (!sweep_) {
        return "1";
    }
    std::string text;
    for (const scenario::SweepParameter& parameter : sweep_->parameters) {
        text += (text.empty() ? "" : " x ") + std::to_string(parameter.values.size());
    }
    if (!sweep_->seeds.empty()) {
        text += (text.empty() ? "" : " x ") + std::to_string(sweep_->seeds.size()) + " seeds";
    }
    return text;
}

PlannedRun FilePlan::At(std::uint64_t index) const {
    if (index >= count_) {
        throw std::out_of_range(file_ + ": no run " + std::to_string(index));
    }
    if (!sweep_) {
        return PlannedRun{file_, stem_, {}, std::nullopt, false, 0, scenario_};
    }
    PlannedRun run{file_,        {},   std::vector<std::size_t>(sweep_->parameters.size(), 0),
                   std::nullopt, true, index,
                   nullptr};
    std::uint64_t rest = index;
    if (!sweep_->seeds.empty()) {
        run.seed = sweep_->seeds[rest % sweep_->seeds.size()];
        rest /= sweep_->seeds.size();
    }
    for (std::size_t p = sweep_->parameters.size(); p > 0; --p) {
        const std::size_t values = sweep_->parameters[p - 1].values.size();
        run.valueIndex[p - 1] = static_cast<std::size_t>(rest % values);
        rest /= values;
    }
    run.name = RunName(stem_, *sweep_, run.valueIndex, run.seed);
    return run;
}

void CampaignPlan::DropScenarios() {
    for (FilePlan& file : files_) {
        file.DropScenario();
    }
}

void CampaignPlan::Add(FilePlan plan) {
    firstIndex_.push_back(count_);
    count_ = SaturatingAdd(count_, plan.Count());
    files_.push_back(std::move(plan));
}

std::size_t CampaignPlan::FileOf(std::uint64_t index) const {
    // The last file whose first run is at or before index (files without runs do not exist:
    // every file plans one run at least).
    const auto after = std::upper_bound(firstIndex_.begin(), firstIndex_.end(), index);
    if (after == firstIndex_.begin() || index >= count_) {
        throw std::out_of_range("no run " + std::to_string(index) + " in the campaign");
    }
    return static_cast<std::size_t>(after - firstIndex_.begin()) - 1;
}

PlannedRun CampaignPlan::At(std::uint64_t index) const {
    const std::size_t file = FileOf(index);
    return files_[file].At(index - firstIndex_[file]);
}

std::optional<std::uint64_t> CampaignPlan::Find(const std::string& name) const {
    for (std::size_t f = 0; f < files_.size(); ++f) {
        const FilePlan& plan = files_[f];
        if (name.compare(0, plan.Stem().size(), plan.Stem()) != 0) {
            continue;
        }
        for (std::uint64_t i = 0; i < plan.Count(); ++i) {
            if (plan.At(i).name == name) {
                return firstIndex_[f] + i;
            }
        }
    }
    return std::nullopt;
}

void CampaignPlan::CheckNamesUnique(const std::vector<std::string>& unreadable) const {
    struct Owner {
        std::string file;
        bool swept;
    };
    std::map<std::string, Owner> byStem;
    auto claim = [&](const std::string& file, const std::string& stem, bool swept) {
        const auto [at, added] = byStem.emplace(stem, Owner{file, swept});
        if (!added) {
            throw std::runtime_error("two scenarios would write into one folder: " +
                                     at->second.file + " and " + file + " both name their runs '" +
                                     stem + "' (rename one of the files, or run them apart)");
        }
    };
    for (const FilePlan& plan : files_) {
        claim(plan.File(), plan.Stem(), plan.Swept());
    }
    for (const std::string& file : unreadable) {
        claim(file, fs::path(file).stem().string(), false);
    }
    for (const auto& [stem, owner] : byStem) {
        const std::size_t bracket = stem.find('[');
        if (bracket == std::string::npos) {
            continue;
        }
        const auto other = byStem.find(stem.substr(0, bracket));
        if (other != byStem.end() && other->second.swept) {
            throw std::runtime_error("the file name of " + owner.file +
                                     " reads like a run of the sweep in " + other->second.file +
                                     " (rename it)");
        }
    }
}

void CampaignPlan::CheckSize() const {
    if (count_ <= kMaxPlannedRuns) {
        return;
    }
    std::string factors;
    for (const FilePlan& plan : files_) {
        if (plan.Count() > 1) {
            factors += (factors.empty() ? "" : "; ") + plan.File() + ": " + plan.CountFactors();
        }
    }
    throw std::runtime_error("the campaign plans " +
                             (count_ == UINT64_MAX ? std::string("more than 18446744073709551615")
                                                   : std::to_string(count_)) +
                             " runs (" + factors + "), more than the " +
                             std::to_string(kMaxPlannedRuns) +
                             " one campaign may hold: use fewer values or seeds");
}

scenario::Scenario BuildRunScenario(const PlannedRun& run) {
    if (!run.swept) {
        return run.scenario != nullptr ? *run.scenario : scenario::ReadScenarioFile(run.file);
    }
    // The sweep's definition comes from the file itself, read once without values.
    const scenario::Scenario plain = scenario::ReadScenarioFile(run.file);
    const scenario::Sweep& sweep = *plain.sweep;
    std::vector<scenario::KeyOverride> overrides;
    for (std::size_t p = 0; p < sweep.parameters.size(); ++p) {
        const scenario::SweepParameter& parameter = sweep.parameters[p];
        if (parameter.kind == scenario::SweepParameter::Kind::Key) {
            overrides.push_back(scenario::KeyOverride{
                parameter.key, parameter.values[run.valueIndex[p]], parameter.line});
        }
    }
    scenario::Scenario result = scenario::ReadScenarioFile(run.file, overrides);
    result.name += run.name.substr(fs::path(run.file).stem().string().size());
    for (std::size_t p = 0; p < sweep.parameters.size(); ++p) {
        const scenario::SweepParameter& parameter = sweep.parameters[p];
        if (parameter.kind != scenario::SweepParameter::Kind::Shift) {
            continue;
        }
        std::string why;
        const std::int64_t shift = *sim::ParseDuration(parameter.values[run.valueIndex[p]], why);
        scenario::NodeSetup& node = result.nodes[static_cast<std::size_t>(parameter.node)];
        auto shifted = [&](std::int64_t at) {
            if (at + shift > result.end) {
                throw InputError(run.file, parameter.line,
                                 "sweep.parameters." + parameter.name + ": shift " +
                                     parameter.values[run.valueIndex[p]] + " moves a time of " +
                                     node.name + " past the end (" +
                                     sim::FormatDuration(result.end) + ")");
            }
            return at + shift;
        };
        for (scenario::TimedCall& action : node.actions) {
            action.at = shifted(action.at);
        }
        if (node.il) {
            for (scenario::IlEvent& event : node.il->events) {
                event.at = shifted(event.at);
            }
        }
    }
    if (run.seed) {
        // Draws in a fixed order: nodes, their actions, then injected frames.
        SeededRandom random(*run.seed);
        for (scenario::NodeSetup& node : result.nodes) {
            for (scenario::TimedCall& action : node.actions) {
                action.at = Jitter(random, action.at, sweep.actionJitter, result.end);
            }
            std::stable_sort(node.actions.begin(), node.actions.end(),
                             [](const scenario::TimedCall& a, const scenario::TimedCall& b) {
                                 return a.at < b.at;
                             });
        }
        for (scenario::InjectedFrame& frame : result.injected) {
            frame.at = Jitter(random, frame.at, sweep.frameJitter, result.end);
        }
        // The faults' probabilities draw from the run's seed.
        result.faults.seed = *run.seed;
    }
    return result;
}

std::optional<Shard> ParseShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) {
        return std::nullopt;
    }
    auto number = [](const std::string& digits) -> std::optional<std::size_t> {
        if (digits.empty() || digits.size() > 9) {
            return std::nullopt;
        }
        std::size_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value;
    };
    const std::optional<std::size_t> k = number(text.substr(0, slash));
    const std::optional<std::size_t> n = number(text.substr(slash + 1));
    if (!k || !n || *n == 0 || *k == 0 || *k > *n) {
        return std::nullopt;
    }
    return Shard{*k, *n};
}

bool InShard(std::uint64_t runIndex, const Shard& shard) {
    return runIndex % shard.count == shard.index - 1;
}

std::uint64_t RunSelection::Next(std::uint64_t from, std::uint64_t total) const {
    if (only) {
        const bool kept = !shard || shard->index == 1;
        return kept && from <= *only && *only < total ? *only : total;
    }
    if (!shard) {
        return from < total ? from : total;
    }
    const std::uint64_t count = shard->count;
    const std::uint64_t wanted = shard->index - 1;
    std::uint64_t at = from - from % count + wanted;
    if (at < from) {
        at += count;
    }
    return at < total ? at : total;
}

std::uint64_t RunSelection::Count(std::uint64_t total) const {
    if (only) {
        return (!shard || shard->index == 1) && *only < total ? 1 : 0;
    }
    if (!shard) {
        return total;
    }
    const std::uint64_t wanted = shard->index - 1;
    return total > wanted ? (total - wanted + shard->count - 1) / shard->count : 0;
}

std::optional<Shard> ShardOfSlurmArray(EnvLookup lookup, std::string& why) {
    auto number = [&](const char* name, std::uint64_t& value) {
        const char* text = lookup(name);
        if (text == nullptr || *text == '\0') {
            why =
                std::string(name) + " is not set (is this a task of an array job, sbatch --array?)";
            return false;
        }
        value = 0;
        for (const char* c = text; *c != '\0'; ++c) {
            if (*c < '0' || *c > '9' || value > 1'000'000'000) {
                why = std::string(name) + "='" + text + "' is not a number";
                return false;
            }
            value = value * 10 + static_cast<std::uint64_t>(*c - '0');
        }
        return true;
    };
    std::uint64_t id = 0;
    std::uint64_t count = 0;
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    if (!number("SLURM_ARRAY_TASK_ID", id) || !number("SLURM_ARRAY_TASK_COUNT", count) ||
        !number("SLURM_ARRAY_TASK_MIN", min) || !number("SLURM_ARRAY_TASK_MAX", max)) {
        return std::nullopt;
    }
    const char* step = lookup("SLURM_ARRAY_TASK_STEP");
    if ((step != nullptr && std::string(step) != "1") || count == 0 || max < min ||
        max - min + 1 != count || id < min || id > max) {
        why = "the array is not one range of indices with step 1 (task " + std::to_string(id) +
              ", indices " + std::to_string(min) + " to " + std::to_string(max) + ", " +
              std::to_string(count) + " tasks): submit it as --array=1-N";
        return std::nullopt;
    }
    return Shard{static_cast<std::size_t>(id - min + 1), static_cast<std::size_t>(count)};
}

}  // namespace kavrel::campaign
