#include "sim/campaign/junit_writer.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/campaign/campaign_results.h"
#include "sim/core/xml_text.h"

namespace kavrel::campaign {

namespace {

// Messages keep their line breaks; attributes may be quoted either way.
std::string Escape(const std::string& text) {
    return sim::XmlText(text, sim::XmlTextRules{.keepLineBreaks = true, .escapeApostrophe = true});
}

std::string Seconds(double seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", seconds < 0 ? 0.0 : seconds);
    return buffer;
}

}  // namespace

void WriteJunit(std::ostream& out, const std::vector<RunOutcome>& runs) {
    int tests = 0;
    int failures = 0;
    int errors = 0;
    double seconds = 0;
    for (const RunOutcome& run : runs) {
        seconds += run.seconds;
        if (!run.error.empty()) {
            ++tests;
            ++errors;
            continue;
        }
        tests += static_cast<int>(run.checks.size()) + (run.problems.empty() ? 0 : 1);
        failures += run.problems.empty() ? 0 : 1;
        for (const runner::ExpectationResult& check : run.checks) {
            failures += check.outcome == runner::Outcome::Failed ? 1 : 0;
        }
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<testsuites name=\"kavrel-sim\" tests=\"" << tests << "\" failures=\"" << failures
        << "\" errors=\"" << errors << "\" time=\"" << Seconds(seconds) << "\">\n";
    for (const RunOutcome& run : runs) {
        const std::string suite = Escape(run.name);
        int suiteFailures = run.problems.empty() ? 0 : 1;
        int skipped = 0;
        for (const runner::ExpectationResult& check : run.checks) {
            suiteFailures += check.outcome == runner::Outcome::Failed ? 1 : 0;
            skipped += check.outcome == runner::Outcome::Skipped ? 1 : 0;
        }
        const bool error = !run.error.empty();
        const int suiteTests =
            error ? 1 : static_cast<int>(run.checks.size()) + (run.problems.empty() ? 0 : 1);
        out << "  <testsuite name=\"" << suite << "\" tests=\"" << suiteTests << "\" failures=\""
            << (error ? 0 : suiteFailures) << "\" errors=\"" << (error ? 1 : 0) << "\" skipped=\""
            << (error ? 0 : skipped) << "\" time=\"" << Seconds(run.seconds) << "\" file=\""
            << Escape(run.file) << "\">\n";
        if (error) {
            out << "    <testcase name=\"run\" classname=\"" << suite << "\" time=\""
                << Seconds(run.seconds) << "\">\n      <error message=\"" << Escape(run.error)
                << "\" type=\"exit " << run.exitCode << "\">" << Escape(run.error)
                << "</error>\n    </testcase>\n  </testsuite>\n";
            continue;
        }
        for (const runner::ExpectationResult& check : run.checks) {
            out << "    <testcase name=\"" << Escape(check.description) << "\" classname=\""
                << suite << "\" time=\"0.000\"";
            if (check.outcome == runner::Outcome::Passed) {
                out << "/>\n";
                continue;
            }
            out << ">\n";
            const std::string where =
                run.file + ":" + std::to_string(check.line) + ": " + check.description;
            if (check.outcome == runner::Outcome::Skipped) {
                out << "      <skipped message=\"" << Escape(check.detail) << "\"/>\n";
            } else {
                out << "      <failure message=\"" << Escape(where) << "\" type=\""
                    << (check.description.rfind("invariant ", 0) == 0 ? "invariant" : "expectation")
                    << "\">" << Escape(where + "\n" + check.detail) << "</failure>\n";
            }
            out << "    </testcase>\n";
        }
        if (!run.problems.empty()) {
            std::string text;
            for (const std::string& problem : run.problems) {
                text += problem + "\n";
            }
            out << "    <testcase name=\"run problems\" classname=\"" << suite
                << "\" time=\"0.000\">\n      <failure message=\"" << Escape(run.problems.front())
                << "\" type=\"problem\">" << Escape(text) << "</failure>\n    </testcase>\n";
        }
        out << "  </testsuite>\n";
    }
    out << "</testsuites>\n";
}

void WriteJunitFile(const std::string& path, const std::vector<RunOutcome>& runs) {
    std::ostringstream text;
    WriteJunit(text, runs);
    try {
        WriteFileWhole(path, text.str());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("JUnit report: ") + error.what());
    }
}

}  // namespace kavrel::campaign
