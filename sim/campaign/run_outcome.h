// What one run of a campaign ended with, as the parent process collects it from the run's
// own process (a small JSON file) for its line, the total and the JUnit report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/runner/run_report.h"

namespace kavrel::campaign {

struct RunOutcome {
    std::string name;  // the run's name
    std::string file;  // its scenario file
    int exitCode = 0;  // as kavrel-sim would exit for this run alone
    double seconds = 0;
    std::vector<runner::ExpectationResult> checks;  // expectations, then invariants
    std::vector<std::string> problems;
    std::string error;  // bad input, a module that would not load, a crash; else empty
    // In a campaign's result.json: the run's index in the plan and the key of what it ran
    // (its scenario file's content, its name and the tool's version); -1 and empty else.
    std::int64_t index = -1;
    std::string key;
};

std::string OutcomeToJson(const RunOutcome& outcome);
// Throws std::runtime_error for text that is not an outcome.
RunOutcome OutcomeFromJson(const std::string& text);

}  // namespace kavrel::campaign
