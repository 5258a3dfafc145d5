#include "sim/cli/cli_options.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "sim/cli/exit_codes.h"
#include "sim/scenario/units.h"

namespace kavrel::cli {

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
    CliOptions options;
    std::string until;
    CLI::App app{
        "kavrel-sim: runs an AUTOSAR NM scenario on simulated CAN buses with the Kavrel module\n"
        "and writes what happened: the message window, a candump log, a pcap capture, a\n"
        "JSON-lines event log and an SVG timeline.\n\n"
        "Exit codes: 0 every expectation held, 1 an expectation failed or the run was\n"
        "aborted, 2 bad input or the module could not be loaded.",
        "kavrel-sim"};
    // Paths may begin with '/' on every platform, so options are only ever "--name".
    app.allow_windows_style_options(false);
    app.add_option("SCENARIO", options.scenario, "Scenario file (YAML)")->required();
    app.add_option("--out", options.outDir, "Directory for the outputs (created if missing)")
        ->capture_default_str();
    app.add_option("--module", options.modulePath,
                   "Module library to load (default: the Kavrel library built with kavrel-sim)");
    app.add_option("--until", until,
                   "Stop at this simulation time instead of the scenario's end (e.g. 30s)");
    app.add_flag("--quiet", options.quiet,
                 "No progress and no summary; only errors and failed expectations");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        std::cout << app.help();
        return {std::nullopt, kExitSuccess};
    } catch (const CLI::ParseError& error) {
        std::cerr << "kavrel-sim: " << error.what() << " (see kavrel-sim --help)\n";
        return {std::nullopt, kExitBadInput};
    }
    if (!until.empty()) {
        std::string why;
        const std::optional<std::int64_t> ns = scenario::ParseDuration(until, why);
        if (!ns) {
            std::cerr << "kavrel-sim: --until: " << why << "\n";
            return {std::nullopt, kExitBadInput};
        }
        if (*ns <= 0) {
            std::cerr << "kavrel-sim: --until: the time must be above 0\n";
            return {std::nullopt, kExitBadInput};
        }
        options.untilNs = *ns;
    }
    return {options, kExitSuccess};
}

}  // namespace kavrel::cli
