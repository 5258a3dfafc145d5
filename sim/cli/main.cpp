// kavrel-sim: runs an NM scenario with the Kavrel module on the simulation host, writes
// the traces and checks the scenario's expectations and invariants; or a campaign of many
// scenarios and sweep points, each run in a process of its own.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>

#include "sim/campaign/campaign_results.h"
#include "sim/campaign/invariant_checker.h"
#include "sim/campaign/invariants_in_trace.h"
#include "sim/campaign/junit_writer.h"
#include "sim/campaign/run_outcome.h"
#include "sim/campaign/run_plan.h"
#include "sim/cli/campaign_merge.h"
#include "sim/cli/campaign_run.h"
#include "sim/output/trace_fanout.h"

#include "sim/cli/cli_options.h"
#include "sim/cli/database_listing.h"
#include "sim/cli/default_module.h"
#include "sim/cli/exit_codes.h"
#include "sim/cli/interrupt_watch.h"
#include "sim/cli/progress_display.h"
#include "sim/cli/run_summary.h"
#include "sim/cli/trace_outputs.h"
#include "sim/core/input_error.h"
#include "sim/core/units.h"
#include "sim/live/live_error.h"
#include "sim/live/live_run.h"
#include "sim/runner/preflight_check.h"
#include "sim/runner/simulation.h"
#include "sim/runner/staged_module.h"
#include "sim/scenario/log_replay.h"
#include "sim/scenario/scenario_reader.h"

#ifdef KAVREL_HAVE_PANEL
#include "sim/panel/panel_server.h"
#endif

#ifdef __linux__
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

// The first line of a live run, on standard output at once (a test or script started with
// port 0 reads the port from it).
void PrintLiveStart(const kavrel::live::LiveRun& run, const kavrel::scenario::Scenario& scenario,
                    const kavrel::cli::CliOptions& options, std::int64_t endNs) {
    std::cout << "Live          ";
    if (const std::string address = run.ServerAddress(); !address.empty()) {
        std::cout << "socketcand on " << address << " (channels:";
        for (const kavrel::scenario::Bus& bus : scenario.buses) {
            std::cout << " " << bus.name;
        }
        std::cout << "), ";
    }
    for (const kavrel::live::SocketCanLink& link : options.liveOptions.socketcan) {
        std::cout << "SocketCAN " << link.bus << "=" << link.interfaceName << ", ";
    }
    std::cout << "until " << kavrel::sim::FormatDuration(endNs) << " or Ctrl-C" << std::endl;
}

// One run, as kavrel-sim has always run a scenario: outputs into --out, the summary.
// outcome receives its checks and problems.
int RunSingle(const kavrel::cli::CliOptions& options, const kavrel::scenario::Scenario& scenario,
              kavrel::campaign::RunOutcome& outcome) {
    using namespace kavrel;

    const std::filesystem::path module = options.modulePath.empty()
                                             ? cli::DefaultModulePath()
                                             : std::filesystem::path(options.modulePath);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(module, ec)) {
        // Checked before the outputs are opened, so that a bad path leaves no files.
        throw runner::ModuleError("module library " + module.string() +
                                  " not found (build the kavrel target, or pass --module PATH)");
    }

    // A live run's server and interfaces are had before anything is loaded or written.
    std::optional<live::LiveRun> liveRun;
    output::TraceListener* panelTrace = nullptr;
    std::string panelUrl;
    if (options.live) {
        liveRun.emplace(scenario, options.liveOptions);
        if (options.panel) {
#ifdef KAVREL_HAVE_PANEL
            // A run of a sweep (--run) is not the file as it stands: it cannot be saved as that.
            const std::string file = options.runName.empty() && !options.planIndex
                                         ? options.scenarios.front()
                                         : std::string();
            auto panel = std::make_unique<panel::PanelServer>(options.panel->host,
                                                              options.panel->port, scenario, file);
            panelTrace = &panel->Trace();
            panelUrl = panel->Url();
            liveRun->AddBridge(std::move(panel));
#else
            throw live::LiveError(
                "--panel: this kavrel-sim was built without the live panel (it needs Boost.Beast: "
                "install libboost-dev and build again)");
#endif
        }
    }

    // Declared before the simulation, so that they outlive it: a simulation dropped by an
    // error still ends its measurement into them, and then they are removed.
    cli::TraceOutputs outputs(options.outDir, options.outputs, options.startTimeNs);
    // A live run shows its notes instead: the wall clock is its progress.
    cli::ProgressDisplay progress(!options.live && !options.quiet && cli::StderrIsTerminal());
    const std::int64_t endNs = options.untilNs.value_or(scenario.end);

    // The writers, then the panel, see every event; the invariants see each one just
    // before them, and hand their results to them as expectations when the run finishes.
    campaign::InvariantChecker invariants(scenario);
    output::TraceFanout traced;
    traced.AddBorrowed(outputs);
    if (panelTrace != nullptr) {
        traced.AddBorrowed(*panelTrace);
    }
    campaign::InvariantsInTrace checked(invariants, traced);

    runner::SimulationOptions open;
    open.modulePath = module;
    open.plannedEndNs = endNs;
    open.trace = !scenario.invariants.Empty() ? static_cast<output::TraceListener*>(&checked)
                 : panelTrace != nullptr      ? static_cast<output::TraceListener*>(&traced)
                                              : &outputs;
    if (!options.live) {
        open.progress = [&progress](std::int64_t now, std::int64_t end) {
            progress.Update(now, end);
        };
    }
    // From here on an interrupt finishes the run instead of ending the process, so that
    // the outputs are whole and the staged module copy is removed.
    cli::InterruptWatch interrupts;
    runner::Simulation simulation(scenario, std::move(open));
    interrupts.Watch(simulation);
    if (liveRun) {
        PrintLiveStart(*liveRun, scenario, options, endNs);
        if (!panelUrl.empty()) {
            std::cout << "Panel         " << panelUrl << std::endl;
        }
        if (!options.quiet) {
            liveRun->SetNoteListener([](const live::LiveNote& note) {
                std::cerr << "kavrel-sim: " << cli::LiveTimeText(note.timeNs) << ": " << note.text
                          << "\n";
            });
        }
        liveRun->Run(simulation, endNs);
    } else {
        simulation.RunUntil(endNs);
    }
    interrupts.Unwatch();
    const std::optional<live::LiveReport> liveReport =
        liveRun ? std::optional<live::LiveReport>(liveRun->Report()) : std::nullopt;
    if (liveReport && liveReport->framesWaitingAtEnd > 0) {
        // Taken from a client or an interface and never sent: dropped, so counted like a
        // frame the bus refused.
        simulation.AddProblem(std::to_string(liveReport->framesWaitingAtEnd) +
                              " frames from live clients and interfaces still waited for "
                              "the bus at the end and were not sent");
    }
    runner::RunReport report = simulation.Finish();
    for (runner::ExpectationResult& result : invariants.Results()) {
        if (!scenario.invariants.Empty()) {
            report.expectations.push_back(std::move(result));
        }
    }
    outputs.Commit();
    outcome.checks = report.expectations;
    outcome.problems = report.problems;
    progress.Clear();

    std::cout.flush();
    cli::PrintSummary(
        std::cout, report,
        cli::SummaryPaths{options.outDir, outputs.Files(), outputs.Timeline(), outputs.Report()},
        options.quiet, liveReport ? &*liveReport : nullptr);
    if (const int signal = cli::InterruptWatch::Received(); signal != 0) {
        std::cout.flush();
        std::cerr << "kavrel-sim: interrupted by " << cli::InterruptWatch::Name(signal) << " at "
                  << sim::FormatDuration(report.endNs) << "; the outputs hold the run until then\n";
        return cli::ExitCodeOfSignal(signal);
    }
    return report.Succeeded() ? cli::kExitSuccess : cli::kExitFailed;
}

// Runs fn; an error is printed as kavrel-sim always has and becomes exit code 2 with its
// text in outcome.error.
template <typename Fn>
int Guarded(kavrel::campaign::RunOutcome& outcome, Fn&& fn) {
    try {
        return fn();
    } catch (const kavrel::runner::PreflightError& error) {
        // One line per problem of the network's configuration.
        std::cout.flush();
        for (const std::string& problem : error.problems()) {
            std::cerr << "kavrel-sim: " << problem << "\n";
            outcome.error += (outcome.error.empty() ? "" : "\n") + problem;
        }
        return kavrel::cli::kExitBadInput;
    } catch (const std::exception& error) {
        // Input errors name the file and line; module and output errors name the file.
        std::cout.flush();
        std::cerr << "kavrel-sim: " << error.what() << "\n";
        outcome.error = error.what();
        return kavrel::cli::kExitBadInput;
    }
}

// One planned run on its own, into --out: the scenario built for it, with the NM
// invariants when asked.
int RunPlanned(const kavrel::cli::CliOptions& options, const kavrel::campaign::PlannedRun& run,
               kavrel::campaign::RunOutcome& outcome) {
    using namespace kavrel;
    outcome.name = run.name;
    outcome.file = run.file;
    const auto start = std::chrono::steady_clock::now();
    outcome.exitCode = Guarded(outcome, [&] {
        scenario::Scenario scenario = campaign::BuildRunScenario(run);
        // The reader placed logs replayed at their recorded times against the default
        // start time; this run's may be another.
        scenario::PlaceRecordedReplays(scenario, options.startTimeNs);
        if (options.nmInvariants) {
            using scenario::NmInvariant;
            // The fault invariants only where faults can happen: a fault-free run's checks
            // stay as they were.
            for (NmInvariant which :
                 {NmInvariant::AwakeWhileRequested, NmInvariant::AsleepAfterRelease,
                  NmInvariant::SilentInSleep, NmInvariant::RepeatMessageEnds,
                  NmInvariant::SilentWhileBusOff, NmInvariant::NormalAfterRecovery,
                  NmInvariant::TimeoutBeforeSleep}) {
                if (scenario::IsFaultInvariant(which) && scenario.faults.Empty()) {
                    continue;
                }
                auto& nm = scenario.invariants.nm;
                if (std::find(nm.begin(), nm.end(), which) == nm.end()) {
                    nm.push_back(which);
                }
            }
        }
        return RunSingle(options, scenario, outcome);
    });
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome.exitCode;
}

// Written whole (under a temporary name, then renamed) or not at all, so that the
// campaign never reads a result a full disk cut short; throws when it cannot be written.
void WriteResultFile(const std::string& path, const kavrel::campaign::RunOutcome& outcome) {
    kavrel::campaign::WriteFileWhole(path, kavrel::campaign::OutcomeToJson(outcome));
}

// A run a campaign started: exactly the run at --plan-index of the one scenario file,
// whatever the file holds; it never plans or starts a campaign of its own.
int RunChildOfCampaign(const kavrel::cli::CliOptions& options) {
    using namespace kavrel;
    campaign::RunOutcome outcome;
    outcome.file = options.scenarios.front();
    outcome.name = std::filesystem::path(outcome.file).stem().string();
    int code = Guarded(outcome, [&] {
        const campaign::FilePlan plan(options.scenarios.front());
        if (*options.planIndex >= plan.Count()) {
            throw std::runtime_error("--plan-index: " + plan.File() + " plans " +
                                     std::to_string(plan.Count()) + " runs");
        }
        return RunPlanned(options, plan.At(*options.planIndex), outcome);
    });
    outcome.exitCode = code;
    if (!options.resultFile.empty()) {
        try {
            WriteResultFile(options.resultFile, outcome);
        } catch (const std::exception& error) {
            // No result: the campaign reports the run as one that ended without one,
            // with this line from its log.
            std::cout.flush();
            std::cerr << "kavrel-sim: " << error.what() << "\n";
            return kavrel::cli::kExitBadInput;
        }
    }
    return code;
}

int Main(const kavrel::cli::CliOptions& options) {
    using namespace kavrel;
    if (options.planIndex) {
        return RunChildOfCampaign(options);
    }
    // Plan every file (counted, not listed); a file that cannot be read is an error of its
    // own and the others still run.
    campaign::CampaignPlan plan;
    std::vector<campaign::RunOutcome> failedPlans;
    std::vector<std::string> unreadable;
    int worst = cli::kExitSuccess;
    const std::vector<std::string> files = campaign::CollectScenarioFiles(options.scenarios);
    for (const std::string& file : files) {
        campaign::RunOutcome failed;
        failed.file = file;
        failed.name = std::filesystem::path(file).stem().string();
        const int code = Guarded(failed, [&] {
            plan.Add(campaign::FilePlan(file));
            return cli::kExitSuccess;
        });
        if (code != cli::kExitSuccess) {
            failed.exitCode = code;
            failedPlans.push_back(std::move(failed));
            unreadable.push_back(file);
            worst = cli::WorseExitCode(worst, code);
        }
    }
    // Refused before anything runs: runs that would share a folder, a plan too large.
    plan.CheckNamesUnique(unreadable);
    plan.CheckSize();
    const std::uint64_t total = plan.Count();

    campaign::RunSelection selection;
    if (!options.runName.empty()) {
        const std::optional<std::uint64_t> found = plan.Find(options.runName);
        if (!found && failedPlans.empty()) {
            std::string names;
            for (std::uint64_t i = 0; i < total && i < 5; ++i) {
                names += (i == 0 ? "" : ", ") + plan.At(i).name;
            }
            throw std::runtime_error("--run: no run is named '" + options.runName +
                                     "' (runs: " + names + (total > 5 ? ", ..." : "") +
                                     "; --list shows them all)");
        }
        selection.only = found.value_or(total);
    }
    if (options.shard == "slurm") {
        std::string why;
        selection.shard = campaign::ShardOfSlurmArray(
            [](const char* name) -> const char* { return std::getenv(name); }, why);
        if (!selection.shard) {
            throw std::runtime_error("--shard slurm: " + why);
        }
    } else if (!options.shard.empty()) {
        selection.shard = *campaign::ParseShard(options.shard);
    }
    if (options.list) {
        // Streamed: a list of millions of runs takes the memory of one name.
        for (std::uint64_t i = selection.Next(0, total); i < total;
             i = selection.Next(i + 1, total)) {
            std::cout << plan.At(i).name << "\n";
        }
        std::cout.flush();
        return worst;
    }

    const std::uint64_t chosen = selection.Count(total);
    const bool single =
        failedPlans.empty() && chosen == 1 && options.shard.empty() && !options.missingOnly &&
        (!options.runName.empty() || (files.size() == 1 && !plan.Files().front().Swept()));
    if (!single) {
        plan.DropScenarios();
    }
    if (options.live && !single && failedPlans.empty()) {
        throw std::runtime_error(
            "--live runs one run: give one scenario without a sweep, or --run NAME");
    }
    std::vector<campaign::RunOutcome> outcomes;
    if (files.size() == 1 && plan.Files().empty() && failedPlans.size() == 1) {
        // One scenario that cannot be read: its error (printed already) is the answer.
        outcomes = failedPlans;
    } else if (single) {
        campaign::RunOutcome outcome;
        worst = RunPlanned(options, plan.At(selection.Next(0, total)), outcome);
        outcomes.push_back(outcome);
    } else {
        cli::CampaignTotals totals;
        for (const campaign::RunOutcome& failed : failedPlans) {
            std::cout << "ERROR " << failed.name << "\n      " << failed.error << "\n";
            totals.Count(failed);
        }
        worst = cli::WorseExitCode(
            worst, cli::RunCampaign(options, plan, selection, totals,
                                    options.junitFile.empty() ? nullptr : &outcomes));
        outcomes.insert(outcomes.end(), failedPlans.begin(), failedPlans.end());
    }
    if (!options.resultFile.empty() && !outcomes.empty()) {
        WriteResultFile(options.resultFile, outcomes.front());
    }
    if (!options.junitFile.empty()) {
        campaign::WriteJunitFile(options.junitFile, outcomes);
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    // "kavrel-sim dbc FILE.dbc" and "kavrel-sim merge OUT...": commands of their own (a
    // scenario directory of either name is given as ./dbc or ./merge).
    if (argc >= 2 && std::string_view(argv[1]) == "dbc") {
        return kavrel::cli::RunDatabaseListing(argc - 2, argv + 2);
    }
    if (argc >= 2 && std::string_view(argv[1]) == "merge") {
        return kavrel::cli::RunMerge(argc - 1, argv + 1);
    }
    const kavrel::cli::ParsedCommandLine parsed = kavrel::cli::ParseCommandLine(argc, argv);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    const kavrel::cli::CliOptions& options = *parsed.options;
#ifdef __linux__
    if (options.planIndex && options.parentPid > 0) {
        // A run of a campaign ends with the campaign: when its process goes, however it
        // goes, this one gets SIGTERM and stops as an interrupted run does.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (static_cast<long long>(getppid()) != options.parentPid) {
            return kavrel::cli::ExitCodeOfSignal(SIGTERM);  // it went before we got here
        }
    }
#endif
    // A run a campaign started keeps its own output apart from the others'.
    if (!options.logFile.empty()) {
        if (std::freopen(options.logFile.c_str(), "w", stdout) == nullptr ||
            std::freopen(options.logFile.c_str(), "a", stderr) == nullptr) {
            return kavrel::cli::kExitBadInput;
        }
    }
    kavrel::campaign::RunOutcome outcome;
    const int code = Guarded(outcome, [&] { return Main(options); });
    if (!outcome.error.empty() && !options.resultFile.empty()) {
        // Planning this run failed (a value the scenario does not take, say).
        outcome.exitCode = code;
        outcome.name = options.runName;
        outcome.file = options.scenarios.empty() ? "" : options.scenarios.front();
        try {
            WriteResultFile(options.resultFile, outcome);
        } catch (const std::exception& error) {
            // Printed already when writing this very file was the error.
            if (outcome.error != error.what()) {
                std::cerr << "kavrel-sim: " << error.what() << "\n";
            }
        }
    }
    return code;
}
