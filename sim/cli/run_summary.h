// The summary kavrel-sim prints at the end of a run: the network, the traffic and bus
// load per bus, the nodes' final NM states, problems, every expectation with its outcome,
// and where the outputs are. Quiet: only problems and failed expectations.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "sim/runner/run_report.h"

namespace kavrel::cli {

struct SummaryPaths {
    std::filesystem::path outDir;
    std::vector<std::filesystem::path> files;  // none: "Outputs none"
    std::filesystem::path timeline;            // empty: no timeline line
};

void PrintSummary(std::ostream& out, const runner::RunReport& report, const SummaryPaths& paths,
                  bool quiet);

}  // namespace kavrel::cli
