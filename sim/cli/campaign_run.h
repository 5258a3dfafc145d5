// A campaign on the command line: every chosen run of the plan in a process of its own
// (this executable, given the scenario file and the run's index in it, never a name), at
// most jobs at a time, each into outDir/<run folder>/ with its result.json. One line per
// run as it ends, its failures below it with the command that runs it again, and a total
// at the end; the exit code is the worst of the runs'. SIGINT, SIGTERM and SIGHUP stop
// every run as a single run stops (the runs started finish their outputs up to then); the
// exit code is then 128 + the signal.
#pragma once

#include <vector>

#include "sim/campaign/run_outcome.h"
#include "sim/campaign/run_plan.h"
#include "sim/cli/campaign_report.h"
#include "sim/cli/cli_options.h"

namespace kavrel::cli {

// The most runs at the same time, whatever -j says.
inline constexpr unsigned kMaxJobs = 256;

// totals: what was counted before (files that could not be planned). outcomes: when not
// null, receives every run's outcome in plan order (for the JUnit report).
int RunCampaign(const CliOptions& options, const campaign::CampaignPlan& plan,
                const campaign::RunSelection& selection, CampaignTotals totals,
                std::vector<campaign::RunOutcome>* outcomes);

// The worst of two exit codes: interrupted over bad input over failed over passed.
int WorseExitCode(int a, int b);

}  // namespace kavrel::cli
