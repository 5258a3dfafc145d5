#include "sim/output/json_lines_writer.h"

#include <nlohmann/json.hpp>

#include "sim/output/nm_state_text.h"

namespace kavrel::output {

namespace {

using nlohmann::json;

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

json Args(std::span<const CallArg> args) {
    json list = json::array();
    for (const CallArg& arg : args) {
        if (arg.isBytes) {
            list.push_back(HexBytes(arg.bytes));
        } else {
            list.push_back(arg.number);
        }
    }
    return list;
}

json Event(std::int64_t timeNs, const char* type) {
    json event;
    event["t"] = static_cast<double>(timeNs) / 1e9;
    event["ns"] = timeNs;
    event["type"] = type;
    return event;
}

// Node names may come from a database in any encoding; replacing invalid UTF-8 keeps the
// log valid JSON instead of failing the run.
void WriteLine(std::ostream& out, const json& event) {
    out << event.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

json NodeName(const RunInfo& run, int node) {
    if (node >= 0 && static_cast<std::size_t>(node) < run.nodes.size()) {
        return run.nodes[static_cast<std::size_t>(node)].name;
    }
    return nullptr;
}

json BusName(const RunInfo& run, int bus) {
    if (bus >= 0 && static_cast<std::size_t>(bus) < run.buses.size()) {
        return run.buses[static_cast<std::size_t>(bus)].name;
    }
    return nullptr;
}

}  // namespace

JsonLinesWriter::JsonLinesWriter(OutputStream out) : out_(std::move(out)) {}

void JsonLinesWriter::Begin(const RunInfo& run) {
    run_ = run;
    json event = Event(0, "run");
    event["title"] = run.title;
    event["buses"] = json::array();
    for (const BusInfo& bus : run.buses) {
        event["buses"].push_back({{"name", bus.name}, {"bitrate", bus.bitRate}});
    }
    event["nodes"] = json::array();
    for (const NodeInfo& node : run.nodes) {
        event["nodes"].push_back({{"name", node.name}, {"bus", BusName(run, node.bus)}});
    }
    WriteLine(out_.stream(), event);
}

void JsonLinesWriter::OnFrame(const FrameEvent& frame) {
    json event = Event(frame.timeNs, "frame");
    event["bus"] = BusName(run_, frame.bus);
    event["id"] = frame.id;
    event["extended"] = frame.extended;
    event["dlc"] = frame.dlc;
    event["data"] = HexBytes({frame.data, frame.dlc > 8 ? std::size_t{8} : frame.dlc});
    event["sender"] = NodeName(run_, frame.sender);
    event["nm"] = frame.nmPdu;
    WriteLine(out_.stream(), event);
}

void JsonLinesWriter::OnStateChange(std::int64_t timeNs, int node, int from, int to) {
    json event = Event(timeNs, "state");
    event["node"] = NodeName(run_, node);
    if (node >= 0 && static_cast<std::size_t>(node) < run_.nodes.size()) {
        event["bus"] = BusName(run_, run_.nodes[static_cast<std::size_t>(node)].bus);
    }
    event["from"] = NmStateName(from);
    event["to"] = NmStateName(to);
    event["fromCode"] = from;
    event["toCode"] = to;
    WriteLine(out_.stream(), event);
}

void JsonLinesWriter::OnMessageLine(std::int64_t timeNs, int node, std::string_view text,
                                    bool isError) {
    json event = Event(timeNs, "message");
    event["node"] = NodeName(run_, node);
    event["text"] = text;
    event["error"] = isError;
    WriteLine(out_.stream(), event);
}

void JsonLinesWriter::OnCallback(std::int64_t timeNs, int node, std::string_view name,
                                 std::span<const CallArg> args) {
    json event = Event(timeNs, "callback");
    event["node"] = NodeName(run_, node);
    event["name"] = name;
    event["args"] = Args(args);
    WriteLine(out_.stream(), event);
}

void JsonLinesWriter::OnIlCall(std::int64_t timeNs, int node, std::string_view what) {
    json event = Event(timeNs, "il");
    event["node"] = NodeName(run_, node);
    event["call"] = what;
    WriteLine(out_.stream(), event);
}

void JsonLinesWriter::OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                                   std::span<const CallArg> args, std::int64_t result) {
    json event = Event(timeNs, "script");
    event["node"] = NodeName(run_, node);
    event["name"] = name;
    event["args"] = Args(args);
    event["result"] = result;
    WriteLine(out_.stream(), event);
}

void JsonLinesWriter::Finish(std::int64_t endTimeNs) {
    WriteLine(out_.stream(), Event(endTimeNs, "end"));
    out_.Flush();
}

}  // namespace kavrel::output
