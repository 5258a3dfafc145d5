#include "sim/campaign/run_plan.h"

#include <algorithm>
#include <system_error>

#include "sim/campaign/seeded_random.h"
#include "sim/database/input_error.h"
#include "sim/scenario/scenario_reader.h"
#include "sim/scenario/units.h"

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

std::vector<PlannedRun> PlanRuns(const std::string& file) {
    auto scenario = std::make_shared<const scenario::Scenario>(scenario::ReadScenarioFile(file));
    const std::string stem = fs::path(file).stem().string();
    if (!scenario->sweep) {
        return {PlannedRun{file, stem, {}, std::nullopt, false, std::move(scenario)}};
    }
    const scenario::Sweep& sweep = *scenario->sweep;
    std::vector<PlannedRun> runs;
    std::vector<std::size_t> index(sweep.parameters.size(), 0);
    while (true) {
        if (sweep.seeds.empty()) {
            runs.push_back(PlannedRun{file, RunName(stem, sweep, index, std::nullopt), index,
                                      std::nullopt, true, nullptr});
        }
        for (std::uint64_t seed : sweep.seeds) {
            runs.push_back(
                PlannedRun{file, RunName(stem, sweep, index, seed), index, seed, true, nullptr});
        }
        // The last parameter varies fastest, as nested loops written in order would.
        std::size_t p = index.size();
        while (p > 0) {
            --p;
            if (++index[p] < sweep.parameters[p].values.size()) {
                break;
            }
            index[p] = 0;
            if (p == 0) {
                return runs;
            }
        }
        if (index.empty()) {
            return runs;
        }
    }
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
        const std::int64_t shift =
            *scenario::ParseDuration(parameter.values[run.valueIndex[p]], why);
        scenario::NodeSetup& node = result.nodes[static_cast<std::size_t>(parameter.node)];
        auto shifted = [&](std::int64_t at) {
            if (at + shift > result.end) {
                throw InputError(run.file, parameter.line,
                                 "sweep.parameters." + parameter.name + ": shift " +
                                     parameter.values[run.valueIndex[p]] + " moves a time of " +
                                     node.name + " past the end (" +
                                     scenario::FormatDuration(result.end) + ")");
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

bool InShard(std::size_t runIndex, const Shard& shard) {
    return runIndex % shard.count == shard.index - 1;
}

}  // namespace kavrel::campaign
