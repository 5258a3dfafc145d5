#include "sim/cli/campaign_report.h"

#include <cstdio>
#include <iostream>

#include "sim/cli/exit_codes.h"

namespace kavrel::cli {

namespace {

bool Stopped(const campaign::RunOutcome& outcome) {
    return outcome.error.empty() && outcome.exitCode > 128;
}

}  // namespace

std::string ShellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

void CampaignTotals::Count(const campaign::RunOutcome& outcome) {
    if (!outcome.error.empty()) {
        ++errors;
    } else if (outcome.exitCode == kExitSuccess) {
        ++passed;
    } else if (Stopped(outcome)) {
        ++stopped;
    } else {
        ++failed;
    }
}

std::string TotalLine(const CampaignTotals& totals) {
    std::string line = "Total         " + std::to_string(totals.Runs()) +
                       " runs: " + std::to_string(totals.passed) + " passed, " +
                       std::to_string(totals.failed) + " failed, " + std::to_string(totals.errors) +
                       " errors";
    if (totals.stopped > 0) {
        line += ", " + std::to_string(totals.stopped) + " stopped";
    }
    return line;
}

void PrintOutcome(const campaign::RunOutcome& outcome, bool quiet) {
    int passed = 0;
    int failed = 0;
    for (const runner::ExpectationResult& check : outcome.checks) {
        passed += check.outcome == runner::Outcome::Passed ? 1 : 0;
        failed += check.outcome == runner::Outcome::Failed ? 1 : 0;
    }
    const char* status = !outcome.error.empty()             ? "ERROR"
                         : outcome.exitCode == kExitSuccess ? "PASS "
                         : outcome.exitCode == kExitFailed  ? "FAIL "
                                                            : "STOP ";
    if (quiet && outcome.exitCode == kExitSuccess) {
        return;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f s", outcome.seconds);
    std::string line = std::string(status) + " " + outcome.name;
    if (outcome.error.empty()) {
        line += "  " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
    }
    line += "  (" + std::string(seconds) + ")\n";
    for (const runner::ExpectationResult& check : outcome.checks) {
        if (check.outcome == runner::Outcome::Failed) {
            line += "      " + outcome.file + ":" + std::to_string(check.line) + ": " +
                    check.description + ": " + check.detail + "\n";
        }
    }
    for (const std::string& problem : outcome.problems) {
        line += "      problem: " + problem + "\n";
    }
    if (!outcome.error.empty()) {
        line += "      " + outcome.error + "\n";
    }
    if (outcome.exitCode != kExitSuccess) {
        line += "      re-run: kavrel-sim " + ShellQuoted(outcome.file) + " --run " +
                ShellQuoted(outcome.name) + "\n";
    }
    // One write per run, so that lines of runs never mix.
    std::cout << line << std::flush;
}

}  // namespace kavrel::cli
