// kavrel-sim: runs an NM scenario with the Kavrel module on the simulation host, writes
// the traces and checks the scenario's expectations.
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "sim/cli/cli_options.h"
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

int Run(const kavrel::cli::CliOptions& options) {
    using namespace kavrel;
    const scenario::Scenario scenario = scenario::ReadScenarioFile(options.scenario);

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

    runner::SimulationOptions open;
    open.modulePath = module;
    open.plannedEndNs = endNs;
    open.trace = &outputs;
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
    const runner::RunReport report = simulation.Finish();
    outputs.Commit();
    progress.Clear();

    const std::optional<live::LiveReport> liveReport =
        liveRun ? std::optional<live::LiveReport>(liveRun->Report()) : std::nullopt;
    cli::PrintSummary(std::cout, report,
                      cli::SummaryPaths{options.outDir, outputs.Files(), outputs.Timeline()},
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

}  // namespace

int main(int argc, char** argv) {
    const kavrel::cli::ParsedCommandLine parsed = kavrel::cli::ParseCommandLine(argc, argv);
    if (!parsed.options) {
        return parsed.exitCode;
    }
    try {
        return Run(*parsed.options);
    } catch (const kavrel::runner::PreflightError& error) {
        // One line per problem of the network's configuration.
        std::cout.flush();
        for (const std::string& problem : error.problems()) {
            std::cerr << "kavrel-sim: " << problem << "\n";
        }
        return kavrel::cli::kExitBadInput;
    } catch (const std::exception& error) {
        // Input errors name the file and line; module and output errors name the file.
        std::cout.flush();
        std::cerr << "kavrel-sim: " << error.what() << "\n";
        return kavrel::cli::kExitBadInput;
    }
}
