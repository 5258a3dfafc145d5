// kavrel-sim merge OUT...: the results of the shards of one campaign (array tasks, CI
// jobs, each with its own --out or all with one) joined into one account: a line per run
// in plan order, the planned runs that have no result, one total, one JUnit report and
// one exit code (the worst of the runs'; 2 when a planned run has no result).
#pragma once

namespace kavrel::cli {

// argv[0] is "merge".
int RunMerge(int argc, char** argv);

}  // namespace kavrel::cli
