// What a campaign prints, the same for a campaign that runs and for a merge of shards'
// results: one line per run as it ends (its failures below it, with the command that runs
// it again) and the total, which counts passed, failed, stopped and erroneous runs apart.
#pragma once

#include <cstdint>
#include <string>

#include "sim/campaign/run_outcome.h"

namespace kavrel::cli {

void PrintOutcome(const campaign::RunOutcome& outcome, bool quiet);

struct CampaignTotals {
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;   // an expectation or invariant failed, or the run aborted
    std::uint64_t stopped = 0;  // interrupted: its outputs hold the run until then
    std::uint64_t errors = 0;   // bad input, a crash, no result
    void Count(const campaign::RunOutcome& outcome);
    std::uint64_t Runs() const { return passed + failed + stopped + errors; }
};

// "Total         N runs: P passed, F failed, E errors" and ", S stopped" when some were.
std::string TotalLine(const CampaignTotals& totals);

// A shell word for the re-run line.
std::string ShellQuoted(const std::string& text);

}  // namespace kavrel::cli
