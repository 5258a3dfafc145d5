#include "sim/cli/cli_options.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "sim/campaign/run_plan.h"
#include "sim/cli/exit_codes.h"
#include "sim/cli/version_text.h"
#include "sim/core/units.h"
#include "sim/output/utc_time.h"

namespace kavrel::cli {

ParsedCommandLine ParseCommandLine(int argc, char** argv) {
    CliOptions options;
    std::string until;
    std::string outputs;
    bool noOutputs = false;
    std::string outputNames;
    for (const OutputInfo& info : AllOutputs()) {
        outputNames +=
            std::string(outputNames.empty() ? "" : ", ") + info.name + " (" + info.file + ")";
    }
    CLI::App app{
        "kavrel-sim: runs an AUTOSAR NM scenario on simulated CAN buses with the Kavrel module\n"
        "and writes what happened: the message window, a candump log, a pcapng capture, a\n"
        "JSON-lines event log and an SVG timeline. The outputs appear together at the end of\n"
        "the run; a run that fails leaves none.\n\n"
        "Exit codes: 0 every expectation held and nothing went wrong, 1 an expectation\n"
        "failed or the run had a problem (a \"Problem\" line of the summary: frames refused,\n"
        "dropped or not carried, a refused script call, a failed measurement step, an\n"
        "abort), 2 bad input or the module could not be loaded, 130 and 143 the run was\n"
        "interrupted (SIGINT, SIGTERM): it stopped at the next event and its outputs hold\n"
        "what happened until then.\n\n"
        "--live runs the scenario in real time, paced to the wall clock, and lets CAN tools\n"
        "join it: a socketcand server (python-can's interface=\"socketcand\", channel = a bus\n"
        "name) and, on Linux, SocketCAN interfaces. The server has no authentication: it\n"
        "listens on the loopback address unless --listen names another. A live run prints\n"
        "where it listens at its start, even with --quiet.",
        "kavrel-sim"};
    // Paths may begin with '/' on every platform, so options are only ever "--name".
    app.allow_windows_style_options(false);
    app.add_option("SCENARIO", options.scenarios,
                   "Scenario files (YAML) or directories of them. One file without a sweep "
                   "runs into --out; several runs (files, directories, sweeps) run in parallel, "
                   "each into --out/<run name>/")
        ->required();
    app.add_option("-j,--jobs", options.jobs,
                   "Runs at the same time in a campaign (default: one per processor; at most "
                   "the number of runs, and at most 256)")
        ->check(CLI::Range(1u, 256u));
    app.add_option("--run", options.runName,
                   "Only the run of this name, as a campaign prints it (e.g. "
                   "'02-wakeup[t=120ms,seed=7]'), into --out directly");
    app.add_option("--junit", options.junitFile,
                   "Write a JUnit XML report: a testsuite per run, a testcase per expectation "
                   "and invariant");
    app.add_option("--shard", options.shard,
                   "Run only share K of N of all runs (scenarios x sweep points): every N-th "
                   "run from the K-th, e.g. 2/3; 'slurm': the share of this task of a Slurm "
                   "array job (SLURM_ARRAY_TASK_ID, _MIN, _MAX, _COUNT)");
    app.add_flag("--missing-only", options.missingOnly,
                 "Run only the runs without a finished result in --out for the same scenario "
                 "content, run name and tool version (to resume a campaign or a shard)");
    app.add_flag("--list", options.list, "Print the names of the runs and stop");
    app.add_flag("--nm-invariants", options.nmInvariants,
                 "Check the NM invariants on every run (as if each scenario listed "
                 "'invariants: [nm]' besides its own, and 'faults' too when it has faults)");
    app.add_option("--result-file", options.resultFile)->group("");
    app.add_option("--log-file", options.logFile)->group("");
    CLI::Option* planIndex = app.add_option("--plan-index", options.planIndex)->group("");
    app.add_option("--parent-pid", options.parentPid)->group("")->needs(planIndex);
    app.set_version_flag(
        "--version", [] { return VersionText(); },
        "Print the tool's version, the module's version text and the git "
        "revision");
    app.add_option("--out", options.outDir, "Directory for the outputs (created if missing)")
        ->capture_default_str();
    app.add_option("--module", options.modulePath,
                   "Module library file to load (default: the Kavrel library built with "
                   "kavrel-sim); a name without a directory is a file in the current directory");
    CLI::Option* untilOption =
        app.add_option("--until", until,
                       std::string("Stop at this simulation time instead of the scenario's end "
                                   "(e.g. 30s; at most ") +
                           sim::kMaxEndText + ", as for the scenario's end)");
    CLI::Option* outputsOption =
        app.add_option("--outputs", outputs,
                       "Write only these outputs, a comma-separated list of " + outputNames +
                           " (default: all but pcap)");
    app.add_flag("--no-outputs", noOutputs, "Write no output files (the summary only)")
        ->excludes(outputsOption);
    CLI::Option* liveOption = app.add_flag(
        "--live", options.live,
        "Run in real time: simulated time follows the wall clock; the summary shows how late "
        "events ran (median, 99th percentile, maximum)");
    std::string listen;
    CLI::Option* listenOption =
        app.add_option(
               "--listen", listen,
               "Where the socketcand server of a live run listens: HOST:PORT, [IPV6]:PORT or "
               "PORT (port 0: one the system chooses), or none (default: " +
                   std::string(live::kDefaultListenHost) + ":" +
                   std::to_string(live::kDefaultSocketcandPort) +
                   "). No authentication: another address than loopback lets anyone who can "
                   "reach it read and write the simulated buses; with --panel there is no "
                   "socketcand server unless --listen is given")
            ->needs(liveOption);
    std::vector<std::string> socketcan;
    app.add_option("--socketcan", socketcan,
                   "Join a bus of a live run to a Linux SocketCAN interface, BUS=INTERFACE (e.g. "
                   "body=vcan0); may be given once per bus")
        ->needs(liveOption);
    std::string panel;
    CLI::Option* panelOption =
        app.add_option("--panel", panel,
                       "Serve the live panel, a page that shows each node's NM state and PDUs "
                       "and has the run's controls, on HOST:PORT (default: 127.0.0.1 and a port "
                       "the system chooses); its address, with the token it needs, is printed "
                       "at the start. Whoever can reach the address and has the token can drive "
                       "the run: keep it on loopback unless the network is yours")
            ->expected(0, 1)
            ->needs(liveOption);
    std::string startTime;
    CLI::Option* startTimeOption = app.add_option(
        "--start-time", startTime,
        "Wall-clock time that simulation time 0 stands for in candump.log, "
        "trace.pcapng, the pcap files and the event log, and that logs replayed "
        "at: recorded count from, ISO 8601 (e.g. 2024-05-17T08:30:00Z; +HH:MM for a zone, none "
        "means UTC; default 2024-01-01T00:00:00Z, so that runs are reproducible)");
    app.add_flag("--quiet", options.quiet,
                 "No progress line and no summary: standard output shows only the run's "
                 "problems and failed expectations, standard error only errors; the exit code "
                 "and the outputs are the same");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        std::cout << app.help();
        return {std::nullopt, kExitSuccess};
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << "\n";
        return {std::nullopt, kExitSuccess};
    } catch (const CLI::ParseError& error) {
        std::cerr << "kavrel-sim: " << error.what() << " (see kavrel-sim --help)\n";
        return {std::nullopt, kExitBadInput};
    }
    if (!options.shard.empty() && options.shard != "slurm" &&
        !campaign::ParseShard(options.shard)) {
        std::cerr << "kavrel-sim: --shard: '" << options.shard
                  << "' is not K/N with 1 <= K <= N (e.g. 2/3), nor slurm\n";
        return {std::nullopt, kExitBadInput};
    }
    if (options.planIndex &&
        (options.scenarios.size() != 1 || !options.shard.empty() || !options.runName.empty() ||
         options.list || options.live || options.missingOnly)) {
        std::cerr << "kavrel-sim: --plan-index runs one run of one scenario file\n";
        return {std::nullopt, kExitBadInput};
    }
    if (options.live && options.scenarios.size() != 1) {
        std::cerr << "kavrel-sim: --live runs one scenario\n";
        return {std::nullopt, kExitBadInput};
    }
    if (untilOption->count() > 0) {
        // As for --start-time: an empty value is refused, not taken as the scenario's end.
        if (until.empty()) {
            std::cerr << "kavrel-sim: --until: give a time such as 30s (the value is empty)\n";
            return {std::nullopt, kExitBadInput};
        }
        std::string why;
        const std::optional<std::int64_t> ns = sim::ParseDuration(until, why);
        if (!ns) {
            std::cerr << "kavrel-sim: --until: " << why << "\n";
            return {std::nullopt, kExitBadInput};
        }
        if (*ns <= 0) {
            std::cerr << "kavrel-sim: --until: the time must be above 0\n";
            return {std::nullopt, kExitBadInput};
        }
        if (*ns > sim::kMaxEndNs) {
            std::cerr << "kavrel-sim: --until: the time must be at most " << sim::kMaxEndText
                      << "\n";
            return {std::nullopt, kExitBadInput};
        }
        options.untilNs = *ns;
    }
    if (startTimeOption->count() > 0) {
        // An empty value (a variable that was not set, say) is refused, not taken as the
        // default: the run would silently carry a start time nobody chose.
        std::string why;
        const std::optional<std::int64_t> ns = output::ParseUtc(startTime, why);
        if (!ns) {
            std::cerr << "kavrel-sim: --start-time: " << why << "\n";
            return {std::nullopt, kExitBadInput};
        }
        options.startTimeNs = *ns;
    }
    if (options.live) {
        std::string why;
        if (listenOption->count() > 0 && listen.empty()) {
            std::cerr << "kavrel-sim: --listen: give HOST:PORT, [IPV6]:PORT, PORT or none (the "
                         "value is empty)\n";
            return {std::nullopt, kExitBadInput};
        }
        if (listen == "none") {
            options.liveOptions.listen.reset();
        } else if (listen.empty()) {
            options.liveOptions.listen = live::ListenAddress{};
        } else if (std::optional<live::ListenAddress> address =
                       live::ParseListenAddress(listen, why)) {
            options.liveOptions.listen = *address;
        } else {
            std::cerr << "kavrel-sim: --listen: " << why << "\n";
            return {std::nullopt, kExitBadInput};
        }
        if (panelOption->count() > 0) {
            if (panel.empty()) {
                options.panel = live::ListenAddress{live::kDefaultListenHost, 0};
            } else if (std::optional<live::ListenAddress> address =
                           live::ParseListenAddress(panel, why)) {
                options.panel = *address;
            } else {
                std::cerr << "kavrel-sim: --panel: " << why << "\n";
                return {std::nullopt, kExitBadInput};
            }
            // The panel is the way in for a person; an unauthenticated socketcand server
            // beside it only when asked for.
            if (listenOption->count() == 0) {
                options.liveOptions.listen.reset();
            }
        }
        for (const std::string& text : socketcan) {
            std::optional<live::SocketCanLink> link = live::ParseSocketCanLink(text, why);
            if (!link) {
                std::cerr << "kavrel-sim: --socketcan: " << why << "\n";
                return {std::nullopt, kExitBadInput};
            }
            for (const live::SocketCanLink& other : options.liveOptions.socketcan) {
                if (other.bus == link->bus) {
                    std::cerr << "kavrel-sim: --socketcan: bus " << link->bus
                              << " is joined to an interface already\n";
                    return {std::nullopt, kExitBadInput};
                }
            }
            options.liveOptions.socketcan.push_back(std::move(*link));
        }
    }
    if (noOutputs) {
        options.outputs.clear();
    } else if (*outputsOption) {
        std::string why;
        std::optional<std::vector<OutputKind>> chosen = ParseOutputList(outputs, why);
        if (!chosen) {
            std::cerr << "kavrel-sim: --outputs: " << why << "\n";
            return {std::nullopt, kExitBadInput};
        }
        options.outputs = std::move(*chosen);
    }
    return {options, kExitSuccess};
}

}  // namespace kavrel::cli
