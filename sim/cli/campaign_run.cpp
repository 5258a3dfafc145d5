#include "sim/cli/campaign_run.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "sim/campaign/campaign_results.h"
#include "sim/campaign/run_directory.h"
#include "sim/cli/child_process.h"
#include "sim/cli/exit_codes.h"
#include "sim/cli/trace_outputs.h"
#include "sim/cli/version_text.h"
#include "sim/output/utc_time.h"

namespace kavrel::cli {

namespace fs = std::filesystem;

namespace {

// Inside a run's folder while it runs; the parent turns them into result.json.
constexpr const char* kChildResult = ".kavrel-run-result.json";
constexpr const char* kChildLog = ".kavrel-run.log";

long long OwnProcessId() {
#ifdef _WIN32
    return 0;
#else
    return static_cast<long long>(::getpid());
#endif
}

struct ActiveRun {
    std::uint64_t index = 0;
    campaign::PlannedRun run;
    fs::path dir;
    std::string key;
};

std::vector<std::string> ChildArguments(const CliOptions& options, const std::string& self,
                                        const ActiveRun& active) {
    std::vector<std::string> args = {self,
                                     active.run.file,
                                     "--plan-index",
                                     std::to_string(active.run.indexInFile),
                                     "--parent-pid",
                                     std::to_string(OwnProcessId()),
                                     "--out",
                                     active.dir.string(),
                                     "--quiet",
                                     "--result-file",
                                     (active.dir / kChildResult).string(),
                                     "--log-file",
                                     (active.dir / kChildLog).string()};
    if (options.nmInvariants) {
        args.push_back("--nm-invariants");
    }
    if (!options.modulePath.empty()) {
        args.insert(args.end(), {"--module", options.modulePath});
    }
    if (options.untilNs) {
        args.insert(args.end(), {"--until", std::to_string(*options.untilNs) + "ns"});
    }
    if (options.startTimeNs != output::kDefaultStartTimeNs) {
        args.insert(args.end(), {"--start-time", output::FormatUtc(options.startTimeNs)});
    }
    if (options.outputs.empty()) {
        args.push_back("--no-outputs");
    } else {
        std::string list;
        for (const OutputInfo& info : AllOutputs()) {
            for (OutputKind kind : options.outputs) {
                if (kind == info.kind) {
                    list += (list.empty() ? "" : ",") + std::string(info.name);
                }
            }
        }
        args.insert(args.end(), {"--outputs", list});
    }
    return args;
}

// What a run that ended left: its own result, or an error built from how it ended and
// what it printed.
campaign::RunOutcome CollectOutcome(const ActiveRun& active, const ChildProcesses::Ended& ended) {
    campaign::RunOutcome outcome;
    std::error_code ec;
    try {
        if (!fs::exists(active.dir / kChildResult, ec)) {
            throw std::runtime_error("the run ended without a result");
        }
        outcome = campaign::OutcomeFromJson(campaign::ReadFileWhole(active.dir / kChildResult));
    } catch (const std::exception& error) {
        outcome = campaign::RunOutcome{};
        outcome.exitCode = ended.exitCode == 0 ? kExitBadInput : ended.exitCode;
        std::string log;
        try {
            log = campaign::ReadFileWhole(active.dir / kChildLog);
        } catch (const std::exception&) {
        }
        while (!log.empty() && log.back() == '\n') {
            log.pop_back();
        }
        outcome.error =
            std::string(error.what()) +
            (ended.bySignal ? " (ended by signal " + std::to_string(ended.exitCode - 128) + ")"
                            : " (exit " + std::to_string(ended.exitCode) + ")") +
            (log.empty() ? "" : ": " + log);
    }
    // The parent's names stand: the child was given an index, not a name.
    outcome.name = active.run.name;
    outcome.file = active.run.file;
    outcome.index = static_cast<std::int64_t>(active.index);
    outcome.key = active.key;
    fs::remove(active.dir / kChildResult, ec);
    fs::remove(active.dir / kChildLog, ec);
    return outcome;
}

}  // namespace

int WorseExitCode(int a, int b) {
    auto rank = [](int code) {
        return code == kExitSuccess ? 0 : code == kExitFailed ? 1 : code == kExitBadInput ? 2 : 3;
    };
    return rank(b) > rank(a) ? b : a;
}

int RunCampaign(const CliOptions& options, const campaign::CampaignPlan& plan,
                const campaign::RunSelection& selection, CampaignTotals totals,
                std::vector<campaign::RunOutcome>* outcomes) {
    const std::string self = SelfExecutable();
    if (self.empty()) {
        throw std::runtime_error("cannot find this program's own file to start the runs");
    }
    const std::uint64_t total = plan.Count();
    const std::uint64_t chosen = selection.Count(total);
    unsigned jobs = options.jobs;
    if (jobs == 0) {
        jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    jobs = static_cast<unsigned>(
        std::min<std::uint64_t>({jobs, kMaxJobs, std::max<std::uint64_t>(chosen, 1)}));

    const std::string tool = ToolIdentity();
    std::vector<std::uint64_t> fingerprints;
    campaign::CampaignManifest manifest;
    for (const campaign::FilePlan& file : plan.Files()) {
        fingerprints.push_back(campaign::FileFingerprint(file.File()));
        manifest.scenarios.push_back(fs::absolute(file.File()).lexically_normal().string());
    }
    manifest.planned = total;
    manifest.shard = selection.shard ? std::to_string(selection.shard->index) + "/" +
                                           std::to_string(selection.shard->count)
                                     : "";
    manifest.planKey = campaign::PlanKey(plan, fingerprints, tool);
    manifest.tool = tool;
    const fs::path outDir = options.outDir;
    std::error_code ec;
    // The outermost folder of --out that does not exist yet: what this campaign makes, and
    // takes away again when it cannot even write its manifest (a full disk, say).
    fs::path whole = fs::absolute(outDir, ec).lexically_normal();
    if (!whole.has_filename()) {
        whole = whole.parent_path();  // "out/" names the folder "out"
    }
    fs::path made;
    for (fs::path p = whole; !ec && !p.empty() && !fs::exists(p, ec) && p != p.parent_path();
         p = p.parent_path()) {
        made = p;
    }
    fs::create_directories(outDir, ec);
    if (ec || !fs::is_directory(outDir)) {
        throw std::runtime_error("cannot create the output directory " + outDir.string() +
                                 (ec ? ": " + ec.message() : ": a file of that name exists"));
    }
    try {
        campaign::WriteFileWhole(outDir / campaign::ManifestFileName(selection.shard),
                                 campaign::ManifestToJson(manifest));
    } catch (const std::exception&) {
        // Only empty folders go (remove takes a folder only when it is empty).
        if (!made.empty()) {
            for (fs::path p = whole; !p.empty() && fs::remove(p, ec); p = p.parent_path()) {
                if (p == made) {
                    break;
                }
            }
        }
        throw;
    }

    const auto start = std::chrono::steady_clock::now();
    int worst = kExitSuccess;
    int stopSignal = 0;
    std::uint64_t kept = 0;
    std::uint64_t started = 0;
    std::uint64_t next = selection.Next(0, total);
    {
        // Declared before the children, so that they are ended before the mask returns.
        StopSignalGate gate;
        ChildProcesses children;
        std::map<int, ActiveRun> active;
        while (true) {
            while (stopSignal == 0 && next < total && children.Running() < jobs) {
                ActiveRun run;
                run.index = next;
                run.run = plan.At(next);
                run.dir = campaign::RunDirectory(outDir, run.run.name);
                run.key = campaign::ContentKey(fingerprints[plan.FileOf(next)], run.run.name, tool);
                next = selection.Next(next + 1, total);
                if (options.missingOnly) {
                    const std::optional<campaign::RunOutcome> before =
                        campaign::ReadRunResult(run.dir);
                    if (before && before->key == run.key &&
                        before->index == static_cast<std::int64_t>(run.index) &&
                        before->error.empty() &&
                        (before->exitCode == kExitSuccess || before->exitCode == kExitFailed)) {
                        ++kept;
                        worst = WorseExitCode(worst, before->exitCode);
                        totals.Count(*before);
                        if (outcomes != nullptr) {
                            outcomes->push_back(*before);
                        }
                        continue;
                    }
                }
                fs::create_directories(run.dir, ec);
                // A result from an earlier run must not outlive a run that fails to write one.
                fs::remove(run.dir / campaign::kRunResultFile, ec);
                const int handle = children.Start(self, ChildArguments(options, self, run));
                active.emplace(handle, std::move(run));
                ++started;
            }
            if (children.Running() == 0) {
                break;
            }
            const ChildProcesses::Event event = children.Wait(std::chrono::milliseconds(200));
            if (event.signal != 0) {
                // Every signal is passed on: a second one makes the runs give up at once
                // (their own second signal), as a second Ctrl-C does to a single run.
                stopSignal = stopSignal == 0 ? event.signal : stopSignal;
                children.SignalAll(SIGTERM);
                continue;
            }
            if (!event.ended) {
                continue;
            }
            const auto found = active.find(event.ended->handle);
            campaign::RunOutcome outcome = CollectOutcome(found->second, *event.ended);
            try {
                campaign::WriteFileWhole(found->second.dir / campaign::kRunResultFile,
                                         campaign::OutcomeToJson(outcome));
            } catch (const std::exception& error) {
                outcome.error = error.what();
                outcome.exitCode = WorseExitCode(outcome.exitCode, kExitBadInput);
            }
            active.erase(found);
            worst = WorseExitCode(worst, outcome.exitCode);
            totals.Count(outcome);
            PrintOutcome(outcome, options.quiet);
            if (outcomes != nullptr) {
                outcomes->push_back(std::move(outcome));
            }
        }
        for (int signal : gate.TakePending()) {
            stopSignal = stopSignal == 0 ? signal : stopSignal;
        }
    }
    if (outcomes != nullptr) {
        std::stable_sort(outcomes->begin(), outcomes->end(),
                         [](const campaign::RunOutcome& a, const campaign::RunOutcome& b) {
                             return a.index < b.index;
                         });
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char time[64];
    std::snprintf(time, sizeof time, "%.2f s", seconds);
    std::cout << TotalLine(totals) << " (" << time << ", " << jobs << (jobs == 1 ? " job" : " jobs")
              << ")";
    if (kept > 0) {
        std::cout << "; " << kept << " kept from earlier results (--missing-only)";
    }
    const std::uint64_t notStarted = chosen - std::min(chosen, started + kept);
    if (notStarted > 0) {
        std::cout << "; " << notStarted << " not started";
    }
    std::cout << std::endl;
    if (stopSignal != 0) {
        // The campaign's own signal, whatever its runs said (they were stopped by SIGTERM).
        worst = ExitCodeOfSignal(stopSignal);
    }
    return worst;
}

}  // namespace kavrel::cli
