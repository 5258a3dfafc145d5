#include "sim/output/report_faults.h"

#include <cstdio>

#include "sim/output/json_text.h"
#include "sim/output/nm_palette.h"

namespace kavrel::output {

namespace {

using json_text::AppendInt;
using json_text::AppendString;

int StateIndex(std::string_view state) {
    return state == "bus-off" ? 2 : state == "error-passive" ? 1 : 0;
}

std::string FrameId(const sim::CanFrame& frame) {
    char text[16];
    std::snprintf(text, sizeof text, frame.extended ? "0x%08X" : "0x%03X", frame.id);
    return text;
}

}  // namespace

void ReportFaults::Begin(const RunInfo& run) {
    enabled_ = run.faults;
    nodeNames_.clear();
    for (const NodeInfo& node : run.nodes) {
        nodeNames_.push_back(node.name);
    }
}

bool ReportFaults::Keep(std::size_t kept) {
    if (kept < budget_) {
        return true;
    }
    ++dropped_;
    return false;
}

std::string ReportFaults::NodeName(int node) const {
    return node >= 0 && static_cast<std::size_t>(node) < nodeNames_.size()
               ? nodeNames_[static_cast<std::size_t>(node)]
               : "a sender outside the nodes";
}

void ReportFaults::OnErrorFrame(const ErrorFrameEvent& frame) {
    if (!enabled_ || !Keep(errors_.size())) {
        return;
    }
    const int node = frame.transmitterError ? frame.sender : frame.detector;
    std::string text = std::string(frame.kind) + " error on " + FrameId(frame.can) + " from " +
                       NodeName(frame.sender) + ", seen first by " +
                       (frame.transmitterError ? "its sender" : NodeName(frame.detector)) + "; " +
                       std::to_string(frame.flagBits) + " flag bits; sender TEC " +
                       std::to_string(frame.senderTec) + ", REC " + std::to_string(frame.senderRec);
    errors_.push_back(Mark{frame.flagNs, node >= 0 ? node : -1, frame.bus, std::move(text)});
}

void ReportFaults::OnControllerState(const ControllerEvent& change) {
    // Outside senders have no lane: their changes are in the event log.
    if (!enabled_ || change.node < 0 || !Keep(changes_.size())) {
        return;
    }
    changes_.push_back(
        Change{change.timeNs, change.node, StateIndex(change.to), change.tec, change.rec});
}

void ReportFaults::OnFault(const FaultEvent& fault) {
    if (!enabled_ || !Keep(faults_.size())) {
        return;
    }
    std::string text = (fault.node >= 0 ? NodeName(fault.node) + ": " : std::string()) + "fault " +
                       std::string(fault.what) + " (scenario line " + std::to_string(fault.line) +
                       ")";
    faults_.push_back(
        Mark{fault.timeNs, fault.node >= 0 ? fault.node : -1, fault.bus, std::move(text)});
}

void ReportFaults::AppendJson(std::string& out) const {
    const std::size_t begin = out.size();
    out += "{\"colours\":{";
    const char* states[] = {"error-active", "error-passive", "bus-off"};
    for (const char* state : states) {
        AppendString(out, state);
        out += ':';
        AppendString(out, ControllerStateColour(state));
        out += ',';
    }
    out += "\"error\":";
    AppendString(out, ErrorFrameColour());
    out += ",\"fault\":";
    AppendString(out, FaultColour());
    // [node, time, state, tec, rec]: five numbers per change.
    out += "},\"controller\":[";
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        const Change& c = changes_[i];
        if (i > 0) {
            out += ',';
        }
        AppendInt(out, c.node);
        out += ',';
        AppendInt(out, c.timeNs);
        out += ',';
        AppendInt(out, c.state);
        out += ',';
        AppendInt(out, c.tec);
        out += ',';
        AppendInt(out, c.rec);
    }
    out += ']';
    auto marks = [&out](const char* name, const std::vector<Mark>& list) {
        out += ",\"";
        out += name;
        out += "\":[";
        for (std::size_t i = 0; i < list.size(); ++i) {
            const Mark& m = list[i];
            out += i > 0 ? ",{\"t\":" : "{\"t\":";
            AppendInt(out, m.timeNs);
            out += ",\"node\":";
            AppendInt(out, m.node);
            out += ",\"bus\":";
            AppendInt(out, m.bus);
            out += ",\"text\":";
            AppendString(out, m.text);
            out += '}';
        }
        out += ']';
    };
    marks("errors", errors_);
    marks("faults", faults_);
    out += ",\"dropped\":";
    AppendInt(out, static_cast<std::int64_t>(dropped_));
    out += '}';
    std::string::size_type at = begin;
    while ((at = out.find('<', at)) != std::string::npos) {
        out.replace(at, 1, "\\u003c");
    }
}

}  // namespace kavrel::output
