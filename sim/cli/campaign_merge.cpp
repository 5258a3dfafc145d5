#include "sim/cli/campaign_merge.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/campaign/campaign_results.h"
#include "sim/campaign/junit_writer.h"
#include "sim/campaign/run_directory.h"
#include "sim/campaign/run_plan.h"
#include "sim/cli/campaign_report.h"
#include "sim/cli/campaign_run.h"
#include "sim/cli/exit_codes.h"

namespace kavrel::cli {

namespace fs = std::filesystem;

namespace {

struct MergeOptions {
    std::vector<std::string> outDirs;
    std::string junitFile;
    bool quiet = false;
};

// Every manifest in the folders; they must all describe one plan.
campaign::CampaignManifest ReadManifests(const std::vector<std::string>& outDirs) {
    std::optional<campaign::CampaignManifest> first;
    std::string firstFile;
    for (const std::string& dir : outDirs) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            throw std::runtime_error(dir + ": not a folder");
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (!campaign::IsManifestFileName(name) || !entry.is_regular_file(ec)) {
                continue;
            }
            const campaign::CampaignManifest manifest = [&] {
                try {
                    return campaign::ManifestFromJson(campaign::ReadFileWhole(entry.path()));
                } catch (const std::exception& error) {
                    throw std::runtime_error(entry.path().string() + ": " + error.what());
                }
            }();
            if (!first) {
                first = manifest;
                firstFile = entry.path().string();
            } else if (manifest.planKey != first->planKey || manifest.planned != first->planned) {
                throw std::runtime_error(entry.path().string() + " and " + firstFile +
                                         " are results of different campaigns (other scenario "
                                         "files, contents or tool versions)");
            }
        }
    }
    if (!first) {
        throw std::runtime_error("no campaign results (campaign*.json) in the folders given");
    }
    return *first;
}

}  // namespace

int RunMerge(int argc, char** argv) {
    MergeOptions options;
    CLI::App app{
        "kavrel-sim merge: joins the result folders of a campaign's shards (--out of each "
        "array task or CI job) into one account: a line per run in plan order, the planned "
        "runs without a result, the total, a JUnit report and the worst exit code (2 when "
        "a planned run has no result: submit the campaign again with --missing-only).",
        "kavrel-sim merge"};
    app.allow_windows_style_options(false);
    app.add_option("OUT", options.outDirs, "Result folders (the shards' --out)")->required();
    app.add_option("--junit", options.junitFile, "Write one JUnit XML report of every run");
    app.add_flag("--quiet", options.quiet, "No line for a run that passed");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return kExitSuccess;
    } catch (const CLI::ParseError& error) {
        std::cerr << "kavrel-sim merge: " << error.what() << " (see kavrel-sim merge --help)\n";
        return kExitBadInput;
    }
    try {
        const campaign::CampaignManifest manifest = ReadManifests(options.outDirs);
        // The plan again, from the files the shards ran, to know every planned run's name
        // and folder; a result counts only if it is of this plan's run at its index.
        campaign::CampaignPlan plan;
        std::vector<std::uint64_t> fingerprints;
        for (const std::string& file : manifest.scenarios) {
            plan.Add(campaign::FilePlan(file));
            fingerprints.push_back(campaign::FileFingerprint(file));
        }
        plan.CheckSize();
        if (plan.Count() != manifest.planned ||
            campaign::PlanKey(plan, fingerprints, manifest.tool) != manifest.planKey) {
            throw std::runtime_error("the scenario files have changed since the campaign ran (" +
                                     std::to_string(manifest.planned) + " runs planned then, " +
                                     std::to_string(plan.Count()) + " now)");
        }
        CampaignTotals totals;
        int worst = kExitSuccess;
        std::vector<campaign::RunOutcome> outcomes;
        std::vector<campaign::PlannedRun> missing;
        const bool keep = !options.junitFile.empty();
        for (std::uint64_t i = 0; i < plan.Count(); ++i) {
            const campaign::PlannedRun run = plan.At(i);
            const std::string key =
                campaign::ContentKey(fingerprints[plan.FileOf(i)], run.name, manifest.tool);
            std::optional<campaign::RunOutcome> found;
            for (const std::string& dir : options.outDirs) {
                std::optional<campaign::RunOutcome> result =
                    campaign::ReadRunResult(campaign::RunDirectory(dir, run.name));
                if (result && result->index == static_cast<std::int64_t>(i) && result->key == key &&
                    result->name == run.name) {
                    found = std::move(result);
                    break;
                }
            }
            if (!found) {
                missing.push_back(run);
                continue;
            }
            totals.Count(*found);
            worst = WorseExitCode(worst, found->exitCode);
            PrintOutcome(*found, options.quiet);
            if (keep) {
                outcomes.push_back(std::move(*found));
            }
        }
        for (const campaign::PlannedRun& run : missing) {
            std::cout << "MISSING " << run.name << "\n      re-run: kavrel-sim "
                      << ShellQuoted(run.file) << " --run " << ShellQuoted(run.name) << "\n";
            if (keep) {
                campaign::RunOutcome outcome;
                outcome.name = run.name;
                outcome.file = run.file;
                outcome.exitCode = kExitBadInput;
                outcome.error = "the run has no result in the folders merged";
                outcomes.push_back(std::move(outcome));
            }
        }
        std::cout << TotalLine(totals) << "; " << missing.size() << " of " << plan.Count()
                  << " planned runs missing" << std::endl;
        if (!missing.empty()) {
            worst = WorseExitCode(worst, kExitBadInput);
        }
        if (keep) {
            campaign::WriteJunitFile(options.junitFile, outcomes);
        }
        return worst;
    } catch (const std::exception& error) {
        std::cout.flush();
        std::cerr << "kavrel-sim merge: " << error.what() << "\n";
        return kExitBadInput;
    }
}

}  // namespace kavrel::cli
