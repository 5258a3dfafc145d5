// kavrel-sim: runs an NM scenario with the Kavrel module on the simulation host, writes
// the traces and checks the scenario's expectations and invariants; or a campaign of many
// scenarios and sweep points, each run in a process of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>

#include "sim/campaign/invariant_checker.h"
#include "sim/campaign/junit_writer.h"
#include "sim/campaign/run_outcome.h"
#include "sim/campaign/run_plan.h"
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
#include "sim/database/input_error.h"
#include "sim/live/live_run.h"
#include "sim/runner/preflight_check.h"
#include "sim/runner/simulation.h"
#include "sim/runner/staged_module.h"
#include "sim/scenario/scenario_reader.h"
#include "sim/scenario/units.h"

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
    std::cout << "until " << kavrel::scenario::FormatDuration(endNs) << " or Ctrl-C" << std::endl;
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
    if (options.live) {
        liveRun.emplace(scenario, options.liveOptions);
    }

    // Declared before the simulation, so that they outlive it: a simulation dropped by an
    // error still ends its measurement into them, and then they are removed.
    cli::TraceOutputs outputs(options.outDir, options.outputs, options.startTimeNs);
    // A live run shows its notes instead: the wall clock is its progress.
    cli::ProgressDisplay progress(!options.live && !options.quiet && cli::StderrIsTerminal());
    const std::int64_t endNs = options.untilNs.value_or(scenario.end);

    // The invariants watch the same events as the writers, after them.
    campaign::InvariantChecker invariants(scenario);
    output::TraceFanout traced;
    traced.AddBorrowed(outputs);
    if (!scenario.invariants.Empty()) {
        traced.AddBorrowed(invariants);
    }

    runner::SimulationOptions open;
    open.modulePath = module;
    open.plannedEndNs = endNs;
    open.trace =
        scenario.invariants.Empty() ? static_cast<output::TraceListener*>(&outputs) : &traced;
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

    const std::optional<live::LiveReport> liveReport =
        liveRun ? std::optional<live::LiveReport>(liveRun->Report()) : std::nullopt;
    std::cout.flush();
    cli::PrintSummary(
        std::cout, report,
        cli::SummaryPaths{options.outDir, outputs.Files(), outputs.Timeline(), outputs.Report()},
        options.quiet, liveReport ? &*liveReport : nullptr);
    if (const int signal = cli::InterruptWatch::Received(); signal != 0) {
        std::cout.flush();
        std::cerr << "kavrel-sim: interrupted by " << cli::InterruptWatch::Name(signal) << " at "
                  << scenario::FormatDuration(report.endNs)
                  << "; the outputs hold the run until then\n";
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

void WriteJunitFile(const std::string& path,
                    const std::vector<kavrel::campaign::RunOutcome>& runs) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    kavrel::campaign::WriteJunit(out, runs);
    out.flush();
    if (!out) {
        throw std::runtime_error("cannot write the JUnit report " + path);
    }
}

int Main(const kavrel::cli::CliOptions& options) {
    using namespace kavrel;
    // Plan every run; a file that cannot be read is an error of its own and the others
    // still run.
    std::vector<campaign::PlannedRun> planned;
    std::vector<campaign::RunOutcome> failedPlans;
    int worst = cli::kExitSuccess;
    const std::vector<std::string> files = campaign::CollectScenarioFiles(options.scenarios);
    for (const std::string& file : files) {
        campaign::RunOutcome failed;
        failed.file = file;
        failed.name = std::filesystem::path(file).stem().string();
        const int code = Guarded(failed, [&] {
            std::vector<campaign::PlannedRun> runs = campaign::PlanRuns(file);
            planned.insert(planned.end(), runs.begin(), runs.end());
            return cli::kExitSuccess;
        });
        if (code != cli::kExitSuccess) {
            failed.exitCode = code;
            failedPlans.push_back(std::move(failed));
            worst = cli::WorseExitCode(worst, code);
        }
    }
    if (!options.runName.empty()) {
        std::vector<campaign::PlannedRun> chosen;
        for (const campaign::PlannedRun& run : planned) {
            if (run.name == options.runName) {
                chosen.push_back(run);
            }
        }
        if (chosen.empty() && failedPlans.empty()) {
            std::string names;
            for (std::size_t i = 0; i < planned.size() && i < 5; ++i) {
                names += (i == 0 ? "" : ", ") + planned[i].name;
            }
            throw std::runtime_error("--run: no run is named '" + options.runName +
                                     "' (runs: " + names + (planned.size() > 5 ? ", ..." : "") +
                                     "; --list shows them all)");
        }
        planned = std::move(chosen);
    }
    if (!options.shard.empty()) {
        const campaign::Shard shard = *campaign::ParseShard(options.shard);
        std::vector<campaign::PlannedRun> mine;
        for (std::size_t i = 0; i < planned.size(); ++i) {
            if (campaign::InShard(i, shard)) {
                mine.push_back(planned[i]);
            }
        }
        planned = std::move(mine);
    }
    if (planned.size() > 1) {
        // A campaign builds each run when it comes: holding every file's scenario (and its
        // databases) until then could take a lot of memory.
        for (campaign::PlannedRun& run : planned) {
            run.scenario.reset();
        }
    }
    if (options.list) {
        for (const campaign::PlannedRun& run : planned) {
            std::cout << run.name << "\n";
        }
        return worst;
    }

    const bool single = failedPlans.empty() && planned.size() == 1 && options.shard.empty() &&
                        (!options.runName.empty() || (files.size() == 1 && !planned[0].swept));
    if (options.live && !single && failedPlans.empty()) {
        throw std::runtime_error(
            "--live runs one run: give one scenario without a sweep, or --run NAME");
    }
    std::vector<campaign::RunOutcome> outcomes;
    if (files.size() == 1 && planned.empty() && failedPlans.size() == 1) {
        // One scenario that cannot be read: its error (printed already) is the answer.
        outcomes = failedPlans;
    } else if (single) {
        campaign::RunOutcome outcome;
        outcome.name = planned[0].name;
        outcome.file = planned[0].file;
        const auto start = std::chrono::steady_clock::now();
        outcome.exitCode = Guarded(outcome, [&] {
            scenario::Scenario scenario = campaign::BuildRunScenario(planned[0]);
            if (options.nmInvariants) {
                for (scenario::NmInvariant which : {scenario::NmInvariant::AwakeWhileRequested,
                                                    scenario::NmInvariant::AsleepAfterRelease,
                                                    scenario::NmInvariant::SilentInSleep,
                                                    scenario::NmInvariant::RepeatMessageEnds}) {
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
        outcomes.push_back(outcome);
        worst = outcome.exitCode;
    } else {
        for (const campaign::RunOutcome& failed : failedPlans) {
            std::cout << "ERROR " << failed.name << "\n      " << failed.error << "\n";
        }
        worst = cli::WorseExitCode(worst, cli::RunCampaign(options, planned, outcomes));
        outcomes.insert(outcomes.end(), failedPlans.begin(), failedPlans.end());
    }
    if (!options.resultFile.empty()) {
        std::ofstream out(options.resultFile, std::ios::binary | std::ios::trunc);
        out << campaign::OutcomeToJson(outcomes.front());
    }
    if (!options.junitFile.empty()) {
        WriteJunitFile(options.junitFile, outcomes);
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    // "kavrel-sim dbc FILE.dbc": a command of its own (a scenario directory named dbc is
    // given as ./dbc).
    if (argc >= 2 && std::string_view(argv[1]) == "dbc") {
        return kavrel::cli::RunDatabaseListing(argc - 2, argv + 2);
    }
    const kavrel::cli::ParsedCommandLine parsed = kavrel::cli::ParseCommandLine(argc, argv);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    const kavrel::cli::CliOptions& options = *parsed.options;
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
        std::ofstream out(options.resultFile, std::ios::binary | std::ios::trunc);
        out << kavrel::campaign::OutcomeToJson(outcome);
    }
    return code;
}
