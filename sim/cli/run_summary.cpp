#include "sim/cli/run_summary.h"

#include <cstdio>
#include <map>
#include <string>

#include "sim/cli/nm_decode_options.h"
#include "sim/core/nm_state_text.h"
#include "sim/core/units.h"

namespace kavrel::cli {

namespace {

using runner::Outcome;

// Up to this many nodes are listed one by one; larger networks are counted per state.
constexpr std::size_t kListedNodes = 12;

std::string Fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string StateName(int state) {
    return state == 0 ? std::string("unknown") : std::string(sim::NmStateName(state));
}

std::string BitRateText(std::uint32_t bitRate) {
    if (bitRate % 1000 == 0) {
        return std::to_string(bitRate / 1000) + " kbit/s";
    }
    return std::to_string(bitRate) + " bit/s";
}

void PrintNodes(std::ostream& out, const runner::RunReport& report) {
    out << "Nodes         " << report.nodes.size() << " on " << report.buses.size()
        << (report.buses.size() == 1 ? " bus" : " buses") << "\n";
    out << "Final states  ";
    if (report.nodes.size() <= kListedNodes) {
        for (std::size_t i = 0; i < report.nodes.size(); ++i) {
            out << (i == 0 ? "" : ", ") << report.nodes[i].name << " "
                << StateName(report.nodes[i].finalState);
        }
    } else {
        std::map<int, std::size_t> perState;
        for (const runner::NodeSummary& node : report.nodes) {
            perState[node.finalState]++;
        }
        bool first = true;
        for (const auto& [state, count] : perState) {
            out << (first ? "" : ", ") << count << " " << StateName(state);
            first = false;
        }
    }
    out << "\n";
}

// One line per node whose controller a fault touched, for a scenario with faults.
void PrintFaultCounts(std::ostream& out, const runner::RunReport& report) {
    bool any = false;
    bool first = true;
    for (const runner::NodeSummary& node : report.nodes) {
        if (!node.faults) {
            continue;
        }
        any = true;
        const runner::NodeFaultCounts& f = *node.faults;
        if (f.errors == 0 && f.busOffs == 0 && f.tec == 0 && f.rec == 0 &&
            f.state == "error-active") {
            continue;
        }
        out << (first ? "Controllers   " : "              ") << node.name << ": " << f.errors
            << " errors, " << f.retransmissions << " retransmissions, " << f.busOffs << " bus-off, "
            << f.recoveries << " recoveries; " << f.state << " (TEC " << f.tec << ", REC " << f.rec
            << ")\n";
        first = false;
    }
    if (any && first) {
        out << "Controllers   no errors\n";
    }
}

// "NM            body: base address 0x500 (database), ...", wrapped below 100 columns.
void PrintNmSources(std::ostream& out, const runner::BusNmSources& nm) {
    constexpr std::size_t kWidth = 100;
    std::string line = "NM            " + nm.bus + ":";
    for (std::size_t i = 0; i < nm.items.size(); ++i) {
        const std::string item = " " + nm.items[i] + (i + 1 < nm.items.size() ? "," : "");
        if (line.size() + item.size() > kWidth && line.size() > 14) {
            out << line << "\n";
            line = "             ";
        }
        line += item;
    }
    out << line << "\n";
}

void PrintExpectation(std::ostream& out, const runner::ExpectationResult& e) {
    const char* mark = e.outcome == Outcome::Passed   ? "ok  "
                       : e.outcome == Outcome::Failed ? "FAIL"
                                                      : "skip";
    out << "  " << mark << "  line " << e.line << ": " << e.description << " (" << e.detail
        << ")\n";
}

std::string Ms(std::int64_t ns) {
    return Fixed(static_cast<double>(ns) / 1e6, 3) + " ms";
}

void PrintLive(std::ostream& out, const live::LiveReport& live) {
    const live::LatenessFigures& l = live.lateness;
    out << "Live          paced to the wall clock; lateness median " << Ms(l.medianNs) << ", p99 "
        << Ms(l.p99Ns) << ", max " << Ms(l.maxNs) << " over " << l.count << " events\n";
    for (const std::string& bridge : live.bridges) {
        out << "              " << bridge << "\n";
    }
    for (std::size_t i = 0; i < live.notes.size(); ++i) {
        out << (i == 0 ? "Live notes    " : "              ") << LiveTimeText(live.notes[i].timeNs)
            << "  " << live.notes[i].text << "\n";
    }
    if (live.notesLeftOut > 0) {
        out << "              ... and " << live.notesLeftOut << " more\n";
    }
}

}  // namespace

std::string LiveTimeText(std::int64_t timeNs) {
    return Fixed(static_cast<double>(timeNs) / 1e9, 3) + " s";
}

void PrintSummary(std::ostream& out, const runner::RunReport& report, const SummaryPaths& paths,
                  bool quiet, const live::LiveReport* live) {
    if (quiet) {
        for (const std::string& problem : report.problems) {
            out << "problem: " << problem << "\n";
        }
        for (const runner::ExpectationResult& e : report.expectations) {
            if (e.outcome == Outcome::Failed) {
                out << report.scenarioFile << ":" << e.line
                    << ": expectation failed: " << e.description << " (" << e.detail << ")\n";
            }
        }
        return;
    }
    const double simulated = static_cast<double>(report.endNs) / 1e9;
    out << "Scenario      " << report.title << " (" << report.scenarioFile << ")\n";
    out << "Module        " << report.moduleVersion << ", " << report.modulePath << "\n";
    out << "Run           " << sim::FormatDuration(report.endNs) << " simulated in "
        << Fixed(report.wallSeconds, 2) << " s";
    if (report.wallSeconds > 0) {
        out << " (" << Fixed(simulated / report.wallSeconds, 0) << "x real time)";
    }
    out << ", " << report.events << " events\n";
    if (live != nullptr) {
        PrintLive(out, *live);
    }
    PrintNodes(out, report);
    PrintFaultCounts(out, report);
    for (const runner::BusSummary& bus : report.buses) {
        out << "Bus           " << bus.name << ": " << BitRateText(bus.bitRate) << ", "
            << bus.frames << " frames (" << bus.nmFrames << " NM PDUs), load "
            << Fixed(bus.load * 100, 1) << " %\n";
    }
    for (const runner::BusNmSources& nm : report.nmSources) {
        PrintNmSources(out, nm);
    }
    // The dissector's preferences for each bus, to paste after tshark -r trace.pcapng (or
    // into Wireshark's preferences).
    for (const runner::BusSummary& bus : report.buses) {
        const NmDecodeOptions decode = DecodeOptionsFor(bus, report.pduLayout);
        if (!decode.options.empty()) {
            out << "Decode NM     " << bus.name << ": " << decode.options << "\n";
            if (!decode.note.empty()) {
                out << "              (" << decode.note << ")\n";
            }
        }
    }
    for (const std::string& warning : report.warnings) {
        out << "Warning       " << warning << "\n";
    }
    for (const std::string& problem : report.problems) {
        out << "Problem       " << problem << "\n";
    }
    out << "Expectations  " << report.Count(Outcome::Passed) << " passed, "
        << report.Count(Outcome::Failed) << " failed";
    if (const int skipped = report.Count(Outcome::Skipped); skipped > 0) {
        out << ", " << skipped << " skipped";
    }
    out << "\n";
    for (const runner::ExpectationResult& e : report.expectations) {
        PrintExpectation(out, e);
    }
    out << "Outputs       ";
    if (paths.files.empty()) {
        out << "none\n";
    } else {
        for (std::size_t i = 0; i < paths.files.size(); ++i) {
            out << (i == 0 ? "" : ", ") << paths.files[i].filename().string();
        }
        out << " in " << paths.outDir.string() << "\n";
    }
    if (!paths.timeline.empty()) {
        out << "Timeline      " << paths.timeline.string() << "\n";
    }
    if (!paths.report.empty()) {
        out << "Report        " << paths.report.string() << "\n";
    }
}

}  // namespace kavrel::cli
