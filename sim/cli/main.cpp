// kavrel-sim: runs an NM scenario with the Kavrel module on the simulation host, writes
// the traces and checks the scenario's expectations.
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "sim/cli/cli_options.h"
#include "sim/cli/default_module.h"
#include "sim/cli/exit_codes.h"
#include "sim/cli/progress_display.h"
#include "sim/cli/run_summary.h"
#include "sim/cli/trace_outputs.h"
#include "sim/database/input_error.h"
#include "sim/runner/preflight_check.h"
#include "sim/runner/scenario_runner.h"
#include "sim/scenario/scenario_reader.h"

namespace {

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

    cli::TraceOutputs outputs(options.outDir);
    cli::ProgressDisplay progress(!options.quiet && cli::StderrIsTerminal());

    runner::RunOptions run;
    run.modulePath = module;
    run.untilNs = options.untilNs;
    run.trace = &outputs;
    run.progress = [&progress](std::int64_t now, std::int64_t end) { progress.Update(now, end); };
    const runner::RunReport report = runner::RunScenario(scenario, run);
    progress.Clear();

    cli::PrintSummary(std::cout, report,
                      cli::SummaryPaths{options.outDir, outputs.Files(), outputs.Timeline()},
                      options.quiet);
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
