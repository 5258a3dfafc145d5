// A campaign on the command line: every planned run in a process of its own (the same
// executable with --run), at most jobs at a time, each into outDir/<run name>/. One line
// per run as it ends, its failures below it with the command that runs it again, and a
// total at the end; the exit code is the worst of the runs'.
#pragma once

#include <vector>

#include "sim/campaign/run_outcome.h"
#include "sim/campaign/run_plan.h"
#include "sim/cli/cli_options.h"

namespace kavrel::cli {

// planned: the runs; failedPlans: files that could not be planned (their error outcome).
// Appends every outcome (in the order of planned, then the failed files) to outcomes.
int RunCampaign(const CliOptions& options, const std::vector<campaign::PlannedRun>& planned,
                std::vector<campaign::RunOutcome>& outcomes);

// The worst of two exit codes: interrupted over bad input over failed over passed.
int WorseExitCode(int a, int b);

}  // namespace kavrel::cli
