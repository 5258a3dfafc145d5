// The command line of kavrel-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/cli/trace_outputs.h"

namespace kavrel::cli {

struct CliOptions {
    std::string scenario;
    std::string outDir = "out";
    std::string modulePath;  // empty: the default module
    std::optional<std::int64_t> untilNs;
    std::vector<OutputKind> outputs = AllOutputKinds();  // empty: none
    bool quiet = false;
};

// What parsing decided: run with the options, or stop with an exit code after --help
// (0) or a bad command line (2; the message has been printed to standard error).
struct ParsedCommandLine {
    std::optional<CliOptions> options;
    int exitCode = 0;
};

ParsedCommandLine ParseCommandLine(int argc, char** argv);

}  // namespace kavrel::cli
