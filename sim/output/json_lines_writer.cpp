/*
 * Writes a run as JSON text, one object per line, as the events arrive. An event method opens its
 * line with Start, which puts the time and type into the shared buffer line_, appends its own
 * members and closes the line with End, which passes it to the stream. Begin has to come first: it
 * prepares the bus and node names as JSON literals, which Node and Bus later look up by index, and
 * keeps the PDU layout and run data that frames and state causes are written with. Between events
 * only the latest time is carried on, so memory does not grow with the number of events. Finish
 * adds the closing line and flushes.
 */
#include "sim/output/json_lines_writer.h"

#include <algorithm>

#include "sim/core/nm_state_text.h"
#include "sim/output/json_text.h"
#include "sim/output/nm_pdu_fields.h"
#include "sim/output/state_cause_text.h"
#include "sim/output/utc_time.h"

namespace kavrel::output {

namespace {

using json_text::AppendHexString;
using json_text::AppendInt;
using json_text::AppendIntOrNull;
using json_text::AppendSeconds;
using json_text::AppendString;
using json_text::AppendStringOrNull;

// Gives the text as a complete JSON string, quotes and escapes included, so that a name used on
// many lines is escaped once and then copied as it is.
std::string Literal(std::string_view text) {
    std::string out;
    AppendString(out, text);
    return out;
}

// A negative index or one past the end of the list gives null, so the member that the caller has
// already opened still gets a valid value.
void AppendName(std::string& out, const std::vector<NodeInfo>& nodes, int node) {
    if (node >= 0 && static_cast<std::size_t>(node) < nodes.size()) {
        AppendString(out, nodes[static_cast<std::size_t>(node)].name);
    } else {
        out += "null";
    }
}

}  // namespace

// Appends a cause member with its leading comma, so it may only be called inside an open object
// that already has a member. Which further members follow the kind depends on that kind; indices
// in the cause are resolved to names through the run passed in.
void AppendStateCauseJson(std::string& out, const StateCause& cause, const RunInfo& run) {
    const std::string_view kind = StateCauseKindText(cause.kind);
    // A kind without a text leaves the output untouched: the line then has no cause member at all,
    // rather than a null one.
    if (kind.empty()) {
        return;
    }
    out += ",\"cause\":{\"kind\":\"";
    out += kind;
    out += '"';
    switch (cause.kind) {
        case StateCause::Kind::ScriptCall:
            out += ",\"name\":";
            AppendString(out, cause.name);
            out += ",\"node\":";
            AppendName(out, run.nodes, cause.node);
            // An empty callback name drops the member instead of writing an empty string.
            if (!cause.callback.empty()) {
                out += ",\"callback\":";
                AppendString(out, cause.callback);
            }
            break;
        case StateCause::Kind::Frame:
            out += ",\"bus\":";
            if (cause.bus >= 0 && static_cast<std::size_t>(cause.bus) < run.buses.size()) {
                AppendString(out, run.buses[static_cast<std::size_t>(cause.bus)].name);
            } else {
                out += "null";
            }
            out += ",\"id\":";
            AppendInt(out, cause.can.id);
            out += cause.can.extended ? ",\"extended\":true" : ",\"extended\":false";
            out += ",\"sender\":";
            AppendName(out, run.nodes, cause.sender);
            // The origin is added only when the frame has no sending node and an origin is known;
            // otherwise the sender member alone tells where the frame came from.
            if (cause.sender == kNoNode && cause.origin != kNoOrigin) {
                out += ",\"origin\":";
                AppendInt(out, cause.origin);
            }
            out += ",\"repeatMessageRequest\":";
            // Three-valued: a negative value is written as null, 0 as false and anything else as
            // true.
            out += cause.repeatMessage < 0 ? "null" : cause.repeatMessage != 0 ? "true" : "false";
            break;
        case StateCause::Kind::TestControl:
        case StateCause::Kind::Timer:
        case StateCause::Kind::Il:
            out += ",\"name\":";
            AppendString(out, cause.name);
            break;
        // These kinds carry no details, so the object holds the kind alone if it is written.
        case StateCause::Kind::Start:
        case StateCause::Kind::Unknown:
            break;
    }
    out += '}';
}

// Takes over the output stream, which this writer then holds for its whole life.
JsonLinesWriter::JsonLinesWriter(OutputStream out) : out_(std::move(out)) {}

// Returns the literal prepared by Begin, or null_ for an index outside the run, so callers can
// append the result without checking. The reference points into nodeNames_ and must not be held
// across another Begin.
const std::string& JsonLinesWriter::Node(int node) const {
    return node >= 0 && static_cast<std::size_t>(node) < nodeNames_.size()
               ? nodeNames_[static_cast<std::size_t>(node)]
               : null_;
}

const std::string& JsonLinesWriter::Bus(int bus) const {
    return bus >= 0 && static_cast<std::size_t>(bus) < busNames_.size()
               ? busNames_[static_cast<std::size_t>(bus)]
               : null_;
}

// Leaves the object open and without a trailing comma, so each member appended afterwards has to
// bring its own leading comma. The type is copied unescaped and must therefore be plain text that
// needs no escaping.
void JsonLinesWriter::Start(std::int64_t timeNs, const char* type) {
    // Keeps the greatest time seen, for OnExpectation. After an event at 300, one at 200 leaves it
    // at 300.
    lastNs_ = std::max(lastNs_, timeNs);
    line_.clear();
    line_ += "{\"t\":";
    AppendSeconds(line_, timeNs);
    line_ += ",\"ns\":";
    AppendInt(line_, timeNs);
    line_ += ",\"type\":\"";
    line_ += type;
    line_ += '"';
}

// The newline is what separates the records, so no text may be added to line_ after this. The
// stream is not flushed here; Finish does that.
void JsonLinesWriter::End() {
    line_ += "}\n";
    out_.stream().write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

// Byte arguments become hex strings and the others integers, so one array can mix both: a number 5
// followed by bytes gives 5, then a string.
void JsonLinesWriter::AppendArgs(std::span<const CallArg> args) {
    line_ += '[';
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) {
            line_ += ',';
        }
        if (args[i].isBytes) {
            AppendHexString(line_, args[i].bytes);
        } else {
            AppendInt(line_, args[i].number);
        }
    }
    line_ += ']';
}

void JsonLinesWriter::Begin(const RunInfo& run) {
    // Kept because the causes of later state changes are written with names from the run's bus and
    // node lists.
    run_ = run;
    layout_ = run.pduLayout;
    // The lists are cleared first so that a second Begin would not append to the old names and
    // shift the indices.
    busNames_.clear();
    for (const BusInfo& bus : run.buses) {
        busNames_.push_back(Literal(bus.name));
    }
    nodeNames_.clear();
    nodeBuses_.clear();
    for (const NodeInfo& node : run.nodes) {
        nodeNames_.push_back(Literal(node.name));
        // Bus reads busNames_, so the bus names must be complete before this loop. The result is
        // stored at the node's own index, in step with nodeNames_.
        nodeBuses_.push_back(Bus(node.bus));
    }
    Start(0, "run");
    line_ += ",\"format\":\"kavrel-events\",\"version\":";
    // The format version is derived from the run's faults setting, so it can differ from run to
    // run.
    AppendInt(line_, EventLogVersion(run.faults));
    line_ += ",\"title\":";
    AppendString(line_, run.title);
    line_ += ",\"startTime\":";
    AppendString(line_, FormatUtc(run.startTimeNs));
    line_ += ",\"plannedEndNs\":";
    AppendInt(line_, run.plannedEndNs);
    line_ += ",\"buses\":[";
    for (std::size_t b = 0; b < run.buses.size(); ++b) {
        const BusInfo& bus = run.buses[b];
        // The comma goes before every element but the first, so an empty list still gives a valid
        // empty array.
        line_ += b == 0 ? "{\"name\":" : ",{\"name\":";
        line_ += busNames_[b];
        line_ += ",\"bitrate\":";
        AppendInt(line_, bus.bitRate);
        line_ += ",\"nmBase\":";
        AppendInt(line_, bus.nmBase);
        line_ += ",\"nmCount\":";
        AppendInt(line_, bus.nmCount);
        line_ += bus.nmExtended ? ",\"nmExtended\":true}" : ",\"nmExtended\":false}";
    }
    line_ += "],\"nodes\":[";
    for (std::size_t n = 0; n < run.nodes.size(); ++n) {
        line_ += n == 0 ? "{\"name\":" : ",{\"name\":";
        line_ += nodeNames_[n];
        line_ += ",\"bus\":";
        line_ += nodeBuses_[n];
        line_ += '}';
    }
    line_ += "],\"pduLayout\":{\"length\":";
    AppendInt(line_, layout_.length);
    line_ += ",\"nodeIdPosition\":";
    AppendInt(line_, layout_.nidPosition);
    line_ += ",\"cbvPosition\":";
    AppendInt(line_, layout_.cbvPosition);
    line_ += ",\"userDataStart\":";
    AppendInt(line_, layout_.userDataStart);
    line_ += '}';
    End();
}

void JsonLinesWriter::OnFrame(const FrameEvent& frame) {
    // Limits the number of data bytes read to 8. A DLC of 12 gives 8 bytes of data, while the dlc
    // member below still shows 12.
    const std::uint8_t dlc = std::min<std::uint8_t>(frame.can.dlc, 8);
    Start(frame.timeNs, "frame");
    line_ += ",\"bus\":";
    line_ += Bus(frame.bus);
    line_ += ",\"id\":";
    AppendInt(line_, frame.can.id);
    line_ += frame.can.extended ? ",\"extended\":true,\"dlc\":" : ",\"extended\":false,\"dlc\":";
    AppendInt(line_, frame.can.dlc);
    line_ += ",\"data\":";
    AppendHexString(line_, {frame.can.data.data(), dlc});
    line_ += ",\"sender\":";
    line_ += Node(frame.sender);
    if (frame.nmPdu) {
        // Decoding uses the layout stored by Begin and the limited length, not the raw DLC.
        const NmPduFields fields = DecodeNmPdu(layout_, frame.can.data.data(), dlc);
        line_ += ",\"nm\":true,\"nmPdu\":{\"sourceNodeId\":";
        AppendIntOrNull(line_, fields.nodeId);
        line_ += ",\"cbv\":";
        AppendIntOrNull(line_, fields.cbv);
        line_ += fields.RepeatMessageRequest() ? ",\"repeatMessageRequest\":true"
                                               : ",\"repeatMessageRequest\":false";
        line_ += ",\"userData\":";
        AppendHexString(line_, fields.userData);
        line_ += '}';
    } else {
        line_ += ",\"nm\":false";
    }
    End();
}

void JsonLinesWriter::OnStateChange(std::int64_t timeNs, int node, int from, int to) {
    // Passes an empty cause on, so changes with and without a cause are written by the same code.
    OnStateChangeEvent(StateChangeEvent{timeNs, node, from, to, {}});
}

void JsonLinesWriter::OnStateChangeEvent(const StateChangeEvent& change) {
    const int node = change.node;
    Start(change.timeNs, "state");
    line_ += ",\"node\":";
    line_ += Node(node);
    // For a node outside the run the bus member is left out, whereas the node member is still
    // written through Node.
    if (node >= 0 && static_cast<std::size_t>(node) < nodeBuses_.size()) {
        line_ += ",\"bus\":";
        line_ += nodeBuses_[static_cast<std::size_t>(node)];
    }
    line_ += ",\"from\":\"";
    line_ += sim::NmStateName(change.from);
    line_ += "\",\"to\":\"";
    line_ += sim::NmStateName(change.to);
    // The numeric codes stand beside the names, so a reader can compare states without parsing
    // text.
    line_ += "\",\"fromCode\":";
    AppendInt(line_, change.from);
    line_ += ",\"toCode\":";
    AppendInt(line_, change.to);
    // Brings its own comma, or adds nothing, so it fits here directly before End.
    AppendStateCauseJson(line_, change.cause, run_);
    End();
}

void JsonLinesWriter::OnMessageLine(std::int64_t timeNs, int node, std::string_view text,
                                    bool isError) {
    Start(timeNs, "message");
    line_ += ",\"node\":";
    line_ += Node(node);
    line_ += ",\"text\":";
    AppendString(line_, text);
    line_ += isError ? ",\"error\":true" : ",\"error\":false";
    End();
}

void JsonLinesWriter::OnCallback(std::int64_t timeNs, int node, std::string_view name,
                                 std::span<const CallArg> args) {
    Start(timeNs, "callback");
    line_ += ",\"node\":";
    line_ += Node(node);
    line_ += ",\"name\":";
    AppendString(line_, name);
    line_ += ",\"args\":";
    AppendArgs(args);
    End();
}

void JsonLinesWriter::OnIlCall(std::int64_t timeNs, int node, std::string_view what) {
    Start(timeNs, "il");
    line_ += ",\"node\":";
    line_ += Node(node);
    line_ += ",\"call\":";
    AppendString(line_, what);
    End();
}

void JsonLinesWriter::OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                                   std::span<const CallArg> args, std::int64_t result) {
    Start(timeNs, "script");
    line_ += ",\"node\":";
    line_ += Node(node);
    line_ += ",\"name\":";
    AppendString(line_, name);
    line_ += ",\"args\":";
    AppendArgs(args);
    line_ += ",\"result\":";
    AppendInt(line_, result);
    End();
}

void JsonLinesWriter::OnTestControl(const TestControlEvent& request) {
    Start(request.timeNs, "testControl");
    line_ += ",\"operation\":";
    AppendString(line_, request.operation);
    line_ += ",\"bus\":";
    // Bus and node arrive as text in this event, not as indices, so they are escaped here instead
    // of being looked up with Bus and Node.
    AppendStringOrNull(line_, request.bus);
    line_ += ",\"node\":";
    AppendStringOrNull(line_, request.node);
    // A negative value means that the request has no such setting, and the member is left out.
    if (request.allow >= 0) {
        line_ += ",\"allow\":";
        AppendInt(line_, request.allow);
    }
    line_ += ",\"result\":";
    AppendIntOrNull(line_, request.result);
    End();
}

void JsonLinesWriter::OnErrorFrame(const ErrorFrameEvent& frame) {
    Start(frame.timeNs, "errorFrame");
    line_ += ",\"bus\":";
    line_ += Bus(frame.bus);
    line_ += ",\"id\":";
    AppendInt(line_, frame.can.id);
    line_ += frame.can.extended ? ",\"extended\":true" : ",\"extended\":false";
    line_ += ",\"sender\":";
    line_ += Node(frame.sender);
    line_ += ",\"origin\":";
    // A negative origin is written as null, so this member is present on every error frame line,
    // unlike the origin in a state cause.
    if (frame.origin >= 0) {
        AppendInt(line_, frame.origin);
    } else {
        line_ += "null";
    }
    line_ += ",\"kind\":";
    AppendString(line_, frame.kind);
    line_ += frame.transmitterError ? ",\"transmitterError\":true" : ",\"transmitterError\":false";
    line_ += ",\"detector\":";
    line_ += Node(frame.detector);
    line_ += ",\"startNs\":";
    AppendInt(line_, frame.startNs);
    line_ += ",\"flagNs\":";
    AppendInt(line_, frame.flagNs);
    line_ += ",\"flagBits\":";
    AppendInt(line_, frame.flagBits);
    line_ += ",\"tec\":";
    // Both counters are those of the sender, not of the node given as detector.
    AppendInt(line_, frame.senderTec);
    line_ += ",\"rec\":";
    AppendInt(line_, frame.senderRec);
    End();
}

void JsonLinesWriter::OnControllerState(const ControllerEvent& change) {
    Start(change.timeNs, "controller");
    line_ += ",\"bus\":";
    line_ += Bus(change.bus);
    line_ += ",\"node\":";
    line_ += Node(change.node);
    line_ += ",\"origin\":";
    // As for error frames, a negative origin becomes null and the member stays.
    if (change.origin >= 0) {
        AppendInt(line_, change.origin);
    } else {
        line_ += "null";
    }
    line_ += ",\"from\":";
    AppendString(line_, change.from);
    line_ += ",\"to\":";
    AppendString(line_, change.to);
    line_ += ",\"tec\":";
    AppendInt(line_, change.tec);
    line_ += ",\"rec\":";
    AppendInt(line_, change.rec);
    End();
}

void JsonLinesWriter::OnFault(const FaultEvent& fault) {
    Start(fault.timeNs, "fault");
    line_ += ",\"bus\":";
    line_ += Bus(fault.bus);
    line_ += ",\"node\":";
    line_ += Node(fault.node);
    line_ += ",\"what\":";
    AppendString(line_, fault.what);
    line_ += ",\"line\":";
    AppendInt(line_, fault.line);
    End();
}

void JsonLinesWriter::OnExpectation(const ExpectationEvent& result) {
    // Written after the run, at the time reached; the time it speaks of is atNs.
    Start(lastNs_, "expectation");
    line_ += ",\"description\":";
    AppendString(line_, result.description);
    line_ += ",\"line\":";
    AppendInt(line_, result.line);
    line_ += ",\"outcome\":";
    AppendString(line_, result.outcome);
    line_ += ",\"detail\":";
    AppendString(line_, result.detail);
    line_ += ",\"atNs\":";
    // A negative atNs means there is no time to point at; both members are then null but still
    // present.
    if (result.atNs >= 0) {
        AppendInt(line_, result.atNs);
        line_ += ",\"toNs\":";
        // Keeps the span from ending before it starts: atNs 500 with toNs -1 gives 500 for both.
        AppendInt(line_, std::max(result.toNs, result.atNs));
    } else {
        line_ += "null,\"toNs\":null";
    }
    End();
}

// The end line carries only the time and type. Since the flush follows it, this call belongs after
// all other events, expectations included.
void JsonLinesWriter::Finish(std::int64_t endTimeNs) {
    Start(endTimeNs, "end");
    End();
    out_.Flush();
}

}  // namespace kavrel::output
