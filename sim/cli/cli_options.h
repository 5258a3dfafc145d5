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
    std::vector<OutputKind> outputs = AllOutputKinds();  // empty: none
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
