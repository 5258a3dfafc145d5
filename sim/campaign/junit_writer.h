// The JUnit XML report of a campaign: one testsuite per run (named by the run), one
// testcase per expectation and invariant; a failed check's message is its scenario line
// and description, its text what was seen. A run that could not start is one testcase
// with an error. docs/junit.xsd is the schema the tests validate it against.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "sim/campaign/run_outcome.h"

namespace kavrel::campaign {

void WriteJunit(std::ostream& out, const std::vector<RunOutcome>& runs);

// The report as a file, whole or not at all: written beside path under a temporary name
// and renamed, removed when it cannot be written (a full disk leaves no empty report).
// Throws std::runtime_error naming the file.
void WriteJunitFile(const std::string& path, const std::vector<RunOutcome>& runs);

}  // namespace kavrel::campaign
