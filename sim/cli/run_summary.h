// The summary kavrel-sim prints at the end of a run: the network, the traffic and bus
// load per bus, the nodes' final NM states, problems, every expectation with its outcome,
// and where the outputs are; for a live run its lateness, bridges and notes. Quiet: only
// problems and failed expectations.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "sim/live/live_run.h"
#include "sim/runner/run_report.h"

namespace kavrel::cli {

struct SummaryPaths {
    std::filesystem::path outDir;
    std::vector<std::filesystem::path> files;  // none: "Outputs none"
    std::filesystem::path timeline;            // empty: no timeline line
    std::filesystem::path report;              // empty: no report line
};

// live: the report of a live run, shown after the run line (lateness, bridges, notes);
// null for a run that was not live.
void PrintSummary(std::ostream& out, const runner::RunReport& report, const SummaryPaths& paths,
                  bool quiet, const live::LiveReport* live = nullptr);

// "12.345 s": a simulation time as the live notes show it.
std::string LiveTimeText(std::int64_t timeNs);

}  // namespace kavrel::cli
