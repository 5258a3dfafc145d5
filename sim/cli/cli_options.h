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
    std::string scenario;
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
};

// What parsing decided: run with the options, or stop with an exit code after --help
// (0) or a bad command line (2; the message has been printed to standard error).
struct ParsedCommandLine {
    std::optional<CliOptions> options;
    int exitCode = 0;
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);

}  // namespace kavrel::cli
