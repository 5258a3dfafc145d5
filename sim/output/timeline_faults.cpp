/*
 * Collects error frames, controller states and fault events per node or bus, and later writes them
 * as SVG over the timeline's lanes. Begin sizes the stores from the run, and the event methods
 * then pick a lane by index and hand the event to its column store. Widen has to follow each
 * widening of the shared columns, or new column indexes would no longer match the stored ones. The
 * draw methods only read the stores, turning times into x positions through Plot. When the run has
 * no faults, the event and draw methods return at once.
 */
#include "sim/output/timeline_faults.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "sim/output/nm_palette.h"
#include "sim/output/svg_text.h"
#include "sim/output/time_text.h"

namespace kavrel::output {

namespace {

using svg_text::Num;
using svg_text::Xml;

constexpr double kLaneHeight = 34;
constexpr double kBandTop = 31.5;  // the controller band, to the lane's bottom
constexpr double kErrorTop = 0.5;  // error marks, over the tops of the PDU ticks
constexpr std::string_view kStateNames[] = {"error-active", "error-passive", "bus-off"};

// The numbers rise with severity, which DrawNode relies on to find the worst state, and they serve
// as bit positions in StateSegment::visited. An unknown name counts as 1, error-active.
int StateNumber(std::string_view state) {
    for (int i = 0; i < 3; ++i) {
        if (state == kStateNames[i]) {
            return i + 1;
        }
    }
    return 1;
}

// Reverses StateNumber; a number outside 1 to 3 gives the error-active name, so the array is never
// read out of bounds.
std::string_view StateName(int number) {
    return number >= 1 && number <= 3 ? kStateNames[number - 1] : kStateNames[0];
}

std::string Seconds(std::int64_t timeNs) {
    return FormatSeconds(timeNs, 6) + " s";
}

std::string FrameId(const sim::CanFrame& frame) {
    // The longest text, 0x with eight digits and the terminator, takes 11 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, frame.extended ? "0x%08X" : "0x%03X", frame.id);
    return text;
}

// Draws a triangle pointing down: 6 wide along y, with its tip at x, y + 5.
void ErrorMark(std::ostream& out, double x, double y) {
    out << "<path d=\"M" << Num(x - 3) << ' ' << Num(y) << "h6l-3 5z\" fill=\""
        << ErrorFrameColour() << "\"/>";
}

// Each cell becomes a group holding a title and one shape, so a viewer can show the title as a
// tooltip for that mark. The mark stands at the cell's first event, not at the column's left edge,
// and a merged cell gives its count and time span but only the first event's text.
void Marks(std::ostream& out, const TimelineFaults::Plot& plot, const MarkerCells& cells,
           const char* cssClass, const char* what, const std::function<void(double x)>& shape) {
    if (cells.Empty()) {
        return;
    }
    out << "<g class=\"" << cssClass << "\">\n";
    for (const MarkerCell& cell : cells.Cells()) {
        out << "<g><title>";
        if (cell.count == 1) {
            out << Xml(cell.first) << " at " << Seconds(cell.firstNs);
        } else {
            out << cell.count << ' ' << what << " from " << Seconds(cell.firstNs) << " to "
                << Seconds(cell.lastNs) << "; first " << Xml(cell.first);
        }
        out << "</title>";
        shape(plot.X(cell.firstNs));
        out << "</g>\n";
    }
    out << "</g>\n";
}

void FaultLine(std::ostream& out, double x, double top) {
    out << "<path d=\"M" << Num(x) << ' ' << Num(top) << 'V' << Num(top + kLaneHeight)
        << "\" stroke=\"" << FaultColour() << "\" stroke-width=\"1.5\" stroke-dasharray=\"3 2\"/>";
}

}  // namespace

// Times outside the run are pulled to the plot's edges. With left 100, width 940 and endNs at 10
// s, a time of 2.5 s lands at 100 + 235 = 335. endNs must be positive, as it is both the upper
// clamp bound and the divisor.
double TimelineFaults::Plot::X(std::int64_t timeNs) const {
    timeNs = std::clamp<std::int64_t>(timeNs, 0, endNs);
    return left + width * (static_cast<double>(timeNs) / static_cast<double>(endNs));
}

void TimelineFaults::Begin(const RunInfo& run) {
    enabled_ = run.faults;
    // Cleared before the check of enabled_, so that a run without faults does not keep the lanes
    // of an earlier one.
    nodes_.clear();
    buses_.clear();
    nodeNames_.clear();
    busNames_.clear();
    if (!enabled_) {
        return;
    }
    nodes_.resize(run.nodes.size());
    buses_.resize(run.buses.size());
    for (const NodeInfo& node : run.nodes) {
        nodeNames_.push_back(node.name);
    }
    for (const BusInfo& bus : run.buses) {
        busNames_.push_back(bus.name);
    }
}

std::string TimelineFaults::NodeName(int node) const {
    return node >= 0 && static_cast<std::size_t>(node) < nodeNames_.size()
               ? nodeNames_[static_cast<std::size_t>(node)]
               : "a sender outside the nodes";
}

void TimelineFaults::OnErrorFrame(std::uint32_t column, const ErrorFrameEvent& frame) {
    if (!enabled_) {
        return;
    }
    // On the lane of the node that saw it first; an outside sender's own error on its bus.
    const int node = frame.transmitterError ? frame.sender : frame.detector;
    // Capturing by reference is fine here because MarkerCells::Add calls this at once or not at
    // all. The text is built only when the event opens a new cell.
    auto describe = [&] {
        std::string text = std::string(frame.kind) + " error on " + FrameId(frame.can) + " from " +
                           NodeName(frame.sender) + ", seen first by " +
                           (frame.transmitterError ? "its sender" : NodeName(frame.detector)) +
                           "; " + std::to_string(frame.flagBits) + " flag bits; sender TEC " +
                           std::to_string(frame.senderTec) + ", REC " +
                           std::to_string(frame.senderRec);
        return text;
    };
    // An outside sender has kNoNode and so falls through to its bus. An event whose node and bus
    // are both out of range is dropped.
    if (node >= 0 && static_cast<std::size_t>(node) < nodes_.size()) {
        nodes_[static_cast<std::size_t>(node)].errors.Add(column, frame.flagNs, describe);
    } else if (frame.bus >= 0 && static_cast<std::size_t>(frame.bus) < buses_.size()) {
        buses_[static_cast<std::size_t>(frame.bus)].errors.Add(column, frame.flagNs, describe);
    }
}

void TimelineFaults::OnControllerState(std::uint32_t column, const ControllerEvent& change,
                                       std::int64_t columnNs) {
    // Outside senders have no lane: their changes are in the event log.
    if (!enabled_ || change.node < 0 || static_cast<std::size_t>(change.node) >= nodes_.size()) {
        return;
    }
    // The store works with numbers, so both names are translated first. The from state matters
    // only for a node's first change, where it fills the time since 0.
    nodes_[static_cast<std::size_t>(change.node)].controller.Change(
        column, change.timeNs, StateNumber(change.from), StateNumber(change.to), columnNs);
}

void TimelineFaults::OnFault(std::uint32_t column, const FaultEvent& fault) {
    if (!enabled_) {
        return;
    }
    auto describe = [&] {
        const std::string where = fault.node >= 0 ? NodeName(fault.node) + ": " : std::string();
        return where + "fault " + std::string(fault.what) + " (scenario line " +
               std::to_string(fault.line) + ")";
    };
    // A babbler carries no node, so its faults go to the bus lane.
    if (fault.node >= 0 && static_cast<std::size_t>(fault.node) < nodes_.size()) {
        nodes_[static_cast<std::size_t>(fault.node)].faults.Add(column, fault.timeNs, describe);
    } else if (fault.bus >= 0 && static_cast<std::size_t>(fault.bus) < buses_.size()) {
        buses_[static_cast<std::size_t>(fault.bus)].faults.Add(column, fault.timeNs, describe);
    }
}

void TimelineFaults::Widen(std::int64_t factor, std::int64_t columnNs) {
    for (NodeFaults& node : nodes_) {
        // The controller segments need the new width to recompute their columns from start times,
        // whereas the marker cells divide their stored indexes by the factor.
        node.controller.Widen(columnNs);
        node.errors.Widen(factor);
        node.faults.Widen(factor);
    }
    for (BusFaults& bus : buses_) {
        bus.errors.Widen(factor);
        bus.faults.Widen(factor);
    }
}

void TimelineFaults::DrawNode(std::ostream& out, const Plot& plot, std::size_t node,
                              double top) const {
    if (!enabled_ || node >= nodes_.size()) {
        return;
    }
    const NodeFaults& faults = nodes_[node];
    const std::string name = Xml(nodeNames_[node]);
    // A copy, since a default segment may be added below while the store itself stays untouched.
    std::vector<StateSegment> segments = faults.controller.Segments();
    if (segments.empty()) {
        StateSegment active;  // never changed: error active all along
        active.state = 1;
        active.firstState = 1;
        segments.push_back(active);
    }
    out << "<g class=\"controller\">\n";
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const StateSegment& s = segments[k];
        // Both ends are limited to the plotted end, so a segment that starts later shrinks to zero
        // length there.
        const std::int64_t from = std::min(s.startNs, plot.endNs);
        const std::int64_t to =
            k + 1 < segments.size() ? std::min(segments[k + 1].startNs, plot.endNs) : plot.endNs;
        // A state passed through within one column still shows, a pixel wide, in the
        // worst state it reached there.
        int state = s.state;
        // Searches from bus-off downwards and stops at the first state visited. A segment that
        // ends in state 1 with bits 1 and 2 set is coloured as state 2, while its title still
        // names state 1 as the one it ended in.
        for (int v = 3; v > state; --v) {
            if ((s.visited >> v & 1) != 0) {
                state = v;
                break;
            }
        }
        // Leaves room for the minimum width of one pixel: with left 100 and width 940, a segment
        // starting at the very end is drawn from 1039 to 1040.
        const double x = std::min(plot.X(from), plot.left + plot.width - 1);
        const double width = std::max(plot.X(to) - plot.X(from), 1.0);
        out << "<rect x=\"" << Num(x) << "\" y=\"" << Num(top + kBandTop) << "\" width=\""
            << Num(width) << "\" height=\"" << Num(kLaneHeight - kBandTop) << "\" fill=\""
            << ControllerStateColour(StateName(state)) << "\"><title>" << name << ": controller "
            << StateName(s.state) << ", " << FormatSeconds(from, 3) << " s to "
            << FormatSeconds(to, 3) << " s";
        if (s.changes > 0) {
            // A later segment's own start was a change as well and is counted; the first segment
            // starts at time 0 without one.
            out << " (" << s.changes + (k > 0 ? 1 : 0) << " changes within "
                << Seconds(plot.columnNs);
            if (state != s.state) {
                out << ", through " << StateName(state);
            }
            out << ")";
        }
        out << "</title></rect>\n";
    }
    out << "</g>\n";
    // Written after the band, so the marks lie on top of it, and the fault lines in turn lie over
    // the error marks.
    Marks(out, plot, faults.errors, "error-frame", "error frames",
          [&](double x) { ErrorMark(out, x, top + kErrorTop); });
    Marks(out, plot, faults.faults, "fault", "faults", [&](double x) { FaultLine(out, x, top); });
}

void TimelineFaults::DrawBus(std::ostream& out, const Plot& plot, std::size_t bus,
                             double top) const {
    if (!enabled_ || bus >= buses_.size()) {
        return;
    }
    const BusFaults& faults = buses_[bus];
    Marks(out, plot, faults.errors, "error-frame", "error frames",
          [&](double x) { ErrorMark(out, x, top + kErrorTop); });
    Marks(out, plot, faults.faults, "fault", "faults", [&](double x) { FaultLine(out, x, top); });
}

std::vector<TimelineFaults::LegendEntry> TimelineFaults::Legend() {
    std::vector<LegendEntry> entries;
    for (int state = 2; state <= 3; ++state) {
        entries.push_back({"controller " + std::string(StateName(state)),
                           [state](std::ostream& out, double x, double y) {
                               out << "<rect x=\"" << Num(x) << "\" y=\"" << Num(y + 3)
                                   << "\" width=\"14\" height=\"4\" fill=\""
                                   << ControllerStateColour(StateName(state)) << "\"/>\n";
                           }});
    }
    entries.push_back({"error frame", [](std::ostream& out, double x, double y) {
                           // Moves the mark to the middle of the 14 pixel wide swatch, where its 5
                           // pixel height runs from y + 2 to y + 7.
                           ErrorMark(out, x + 7, y + 2);
                           out << '\n';
                       }});
    entries.push_back({"fault", [](std::ostream& out, double x, double y) {
                           out << "<path d=\"M" << Num(x + 7) << ' ' << Num(y) << 'V' << Num(y + 10)
                               << "\" stroke=\"" << FaultColour()
                               << "\" stroke-width=\"1.5\" stroke-dasharray=\"3 2\"/>\n";
                       }});
    return entries;
}

}  // namespace kavrel::output
