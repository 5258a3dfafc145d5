// The command line of kavrel-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/cli/trace_outputs.h"
#include "sim/live/live_options.h"

namespace kavrel::cli {

struct CliOptions {
    // Scenario files and directories; one file without a sweep is a single run into
    // outDir, anything else a campaign with a directory per run under outDir.
    std::vector<std::string> scenarios;
    // Only the run of this name (a sweep's point, as a campaign names it): a single run.
    std::string runName;
    unsigned jobs = 0;          // runs at the same time; 0: one per processor
    std::string junitFile;      // empty: no JUnit report
    std::string shard;          // "K/N" or "slurm" (the array task's), empty: every run
    bool missingOnly = false;   // skip runs whose result.json holds for what they would run
    bool list = false;          // print the runs' names only
    bool nmInvariants = false;  // check the NM invariants on every run, as "invariants: [nm]"
    // Internal, for the runs a campaign starts: where a run writes its outcome (JSON) and
    // where its standard output and error go.
    std::string resultFile;
    std::string logFile;
    // Internal, for the runs a campaign starts: the one run to run, by its index among the
    // runs of the one scenario file (never a campaign), and the campaign's process, which
    // the run outlives by at most a moment.
    std::optional<std::uint64_t> planIndex;
    long long parentPid = 0;
    std::string outDir = "out";
    std::string modulePath;  // empty: the default module
    std::optional<std::int64_t> untilNs;
    std::vector<OutputKind> outputs = DefaultOutputKinds();  // empty: none
    // Wall-clock time of simulation time 0 in the captures and the event log (ns since
    // 1970, UTC); fixed by default so that a run gives the same bytes every time.
    std::int64_t startTimeNs = output::kDefaultStartTimeNs;
    bool quiet = false;
    // Paced to the wall clock, with the bridges of live (the socketcand server on
    // 127.0.0.1:29536 unless --listen says otherwise).
    bool live = false;
    live::LiveOptions liveOptions;
    // The live panel's address (--panel [HOST:PORT]; 127.0.0.1 and a port the system
    // chooses by default); nullopt: no panel.
    std::optional<live::ListenAddress> panel;
};

// What parsing decided: run with the options, or stop with an exit code after --help
// (0) or a bad command line (2; the message has been printed to standard error).
struct ParsedCommandLine {
    std::optional<CliOptions> options;
    int exitCode = 0;
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);

}  // namespace kavrel::cli
