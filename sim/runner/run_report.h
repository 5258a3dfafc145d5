// What one scenario run produced, for the summary of a command-line run, tests and the
// bench: the network, bus statistics, the nodes' final NM states and every expectation
// with its outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavrel::runner {

struct BusSummary {
    std::string name;
    std::uint32_t bitRate = 0;  // bit/s
    std::uint64_t frames = 0;
    std::uint64_t nmFrames = 0;  // of which in the bus's NM identifier range
    double load = 0;             // busy time / run time, 0 to 1
    // The NM identifiers: nmBase <= id < nmBase + nmCount; nmCount 0 for none.
    std::uint32_t nmBase = 0;
    std::uint32_t nmCount = 0;
    bool nmExtended = false;
};

// Byte positions of the NM PDU's fields (at or beyond length: none).
struct PduPositions {
    int length = 8;
    int nodeId = 0;
    int cbv = 1;
};

// What the faults did to a node's controller over the run.
struct NodeFaultCounts {
    std::uint64_t errors = 0;            // error frames it sent or detected first
    std::uint64_t retransmissions = 0;   // of its frames broken and sent again
    std::uint64_t busOffs = 0;           // times it went bus-off
    std::uint64_t recoveries = 0;        // times it came back from bus-off
    std::string state = "error-active";  // its controller's at the end
    std::uint32_t tec = 0;
    std::uint32_t rec = 0;
};

struct NodeSummary {
    std::string name;
    std::string bus;
    int finalState = 0;  // reported NM state number at the end; 0 when it could not be read
    std::optional<NodeFaultCounts> faults;  // only for a scenario with faults
};

// Where each NM parameter of a bus comes from: "cycle time 640 ms (database)", ...
struct BusNmSources {
    std::string bus;
    std::vector<std::string> items;
};

enum class Outcome { Passed, Failed, Skipped };

// "passed", "failed" or "skipped", as traces and campaign records write an outcome.
constexpr const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
        case Outcome::Passed:
            return "passed";
        case Outcome::Failed:
            return "failed";
        case Outcome::Skipped:
            return "skipped";
    }
    return "failed";
}

struct ExpectationResult {
    std::string description;
    int line = 0;  // in the scenario file
    Outcome outcome = Outcome::Failed;
    std::string detail;  // what was found ("got 12 frames"), or why it was skipped
    // The time it speaks of: a state's time, a frame window (atNs to toNs), the first
    // matching message line, the end for all-asleep; -1 when there is none (a line that
    // was never written).
    std::int64_t atNs = -1;
    std::int64_t toNs = -1;
};

struct RunReport {
    std::string title;
    std::string scenarioFile;
    std::string moduleVersion;
    std::string modulePath;  // the library as given (not the staged copy)
    std::int64_t plannedEndNs = 0;
    std::int64_t endNs = 0;  // where the run stopped (earlier when aborted)
    double wallSeconds = 0;
    std::uint64_t events = 0;  // simulation events run
    std::vector<BusSummary> buses;
    std::vector<NodeSummary> nodes;
    std::vector<ExpectationResult> expectations;
    // Something went wrong in the run without stopping it: a node layer the module could
    // not create, a measurement step that failed, an abort, a script call that was refused.
    std::vector<std::string> problems;
    // Constructs of the inputs taken with a warning (database, recorded logs, pre-flight
    // check), each "file:line: text".
    std::vector<std::string> warnings;
    std::vector<BusNmSources> nmSources;  // buses with NM nodes
    PduPositions pduLayout;
    bool aborted = false;
    // A stop was requested (Simulation::RequestStop, an interrupt) before the run finished.
    bool stopped = false;

    int Count(Outcome outcome) const {
        int n = 0;
        for (const ExpectationResult& e : expectations) {
            n += e.outcome == outcome ? 1 : 0;
        }
        return n;
    }
    // Every expectation that was checked held, the measurement ran to its end and nothing
    // went wrong on the way: a problem (a frame refused or not carried, a refused script
    // call, a failed measurement step) fails the run as a failed expectation does.
    bool Succeeded() const { return !aborted && problems.empty() && Count(Outcome::Failed) == 0; }
};

}  // namespace kavrel::runner
