#include "sim/panel/panel_feed.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "sim/core/nm_state_text.h"
#include "sim/output/nm_pdu_fields.h"
#include "sim/output/state_cause_text.h"
#include "sim/scenario/script_functions.h"

namespace kavrel::panel {

namespace {

std::string Hex(const sim::CanFrame& frame) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t i = 0; i < frame.dlc; ++i) {
        text += kDigits[frame.data[i] >> 4];
        text += kDigits[frame.data[i] & 0x0f];
    }
    return text;
}

std::string Dump(const nlohmann::json& message) {
    // Text that is not UTF-8 (a message-window line) is replaced, never refused.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string PanelFeed::Hello(std::int64_t nowNs, bool paused) const {
    nlohmann::json hello = {{"t", "hello"}, {"title", title_}, {"now", nowNs}, {"paused", paused}};
    nlohmann::json buses = nlohmann::json::array();
    for (const output::BusInfo& bus : buses_) {
        buses.push_back(bus.name);
    }
    nlohmann::json nodes = nlohmann::json::array();
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        nlohmann::json il;
        if (ilActive_[i] >= 0) {
            il = {{"active", ilActive_[i] == 1}, {"since", ilSince_[i]}};
        }
        nodes.push_back({{"name", nodes_[i].name},
                         {"bus", nodes_[i].bus},
                         {"state", states_[i]},
                         {"stateName", sim::NmStateName(states_[i])},
                         {"il", std::move(il)}});
    }
    // The script functions the page offers, with the arguments each takes as a scenario
    // writes them.
    nlohmann::json functions = nlohmann::json::array();
    for (const scenario::ScriptFunctionInfo& info : scenario::ScriptFunctions()) {
        static constexpr const char* kArgs[] = {"none", "value", "bytes", "buffer-length"};
        functions.push_back({{"name", std::string(info.name)},
                             {"args", kArgs[static_cast<int>(info.args)]},
                             {"argument", std::string(info.argument)}});
    }
    hello["functions"] = std::move(functions);
    nlohmann::json history = nlohmann::json::array();
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        history.push_back(stateHistory_.Digits(i));
    }
    hello["history"] = {{"widthNs", stateHistory_.WidthNs()},
                        {"columns", PanelStateHistory::kColumns},
                        {"states", std::move(history)}};
    const auto awake = [](const std::vector<PanelStateHistory::Awake>& list) {
        nlohmann::json out = nlohmann::json::array();
        for (const PanelStateHistory::Awake& a : list) {
            out.push_back({{"wakeUps", a.wakeUps},
                           {"awakeNs", a.awakeNs},
                           {"longestNs", a.longestNs},
                           {"since", a.since}});
        }
        return out;
    };
    // The history that follows hello is already counted in "awake".
    hello["replayed"] = history_.size();
    hello["awake"] = {{"nodes", awake(stateHistory_.NodesAwake())},
                      {"buses", awake(stateHistory_.BusesAwake())}};
    hello["buses"] = std::move(buses);
    hello["nodes"] = std::move(nodes);
    return Dump(hello);
}

void PanelFeed::Publish(std::string message) {
    if (sink_) {
        sink_(message);
    }
    history_.push_back(std::move(message));
    if (history_.size() > kHistory) {
        history_.pop_front();
    }
}

void PanelFeed::Begin(const output::RunInfo& run) {
    title_ = run.title;
    run_ = run;
    buses_ = run.buses;
    nodes_ = run.nodes;
    layout_ = run.pduLayout;
    loads_.assign(buses_.size(), BusLoad{});
    // Until the module reports a change every node is taken as asleep, as it begins.
    states_.assign(nodes_.size(), 1);
    ilActive_.assign(nodes_.size(), -1);
    ilSince_.assign(nodes_.size(), 0);
    std::vector<int> nodeBus;
    for (const output::NodeInfo& node : nodes_) {
        nodeBus.push_back(node.bus);
    }
    stateHistory_.Reset(nodeBus, buses_.size());
}

void PanelFeed::AddLoad(const output::FrameEvent& frame) {
    if (frame.bus < 0 || static_cast<std::size_t>(frame.bus) >= loads_.size() ||
        frame.startNs < 0) {
        return;
    }
    BusLoad& load = loads_[static_cast<std::size_t>(frame.bus)];
    const std::int64_t window = frame.startNs / kLoadWindowNs * kLoadWindowNs;
    if (window > load.windowStart) {
        // The window before is complete: sent once, when a later frame shows it ended.
        if (load.busyNs > 0) {
            Publish(Dump({{"t", "load"},
                          {"at", load.windowStart + kLoadWindowNs},
                          {"bus", frame.bus},
                          {"from", load.windowStart},
                          {"percent", std::min<std::int64_t>(load.busyNs, kLoadWindowNs) * 100.0 /
                                          static_cast<double>(kLoadWindowNs)}}));
        }
        load.windowStart = window;
        load.busyNs = 0;
    }
    load.busyNs += frame.timeNs - frame.startNs;
}

void PanelFeed::OnFrame(const output::FrameEvent& frame) {
    AddLoad(frame);
    // The page draws NM PDUs and frames from outside; the nodes' application frames would
    // only fill the pipe.
    if (!frame.nmPdu && frame.sender != output::kNoNode) {
        return;
    }
    nlohmann::json message = {{"t", frame.nmPdu ? "pdu" : "outside"},
                              {"at", frame.timeNs},
                              {"bus", frame.bus},
                              {"node", frame.sender},
                              {"id", frame.can.id},
                              {"extended", frame.can.extended},
                              {"data", Hex(frame.can)}};
    if (frame.nmPdu) {
        // Decoded as the event log decodes it, for the page's tooltip.
        const output::NmPduFields fields =
            output::DecodeNmPdu(layout_, frame.can.data.data(), frame.can.dlc);
        message["nid"] = fields.nodeId ? nlohmann::json(*fields.nodeId) : nlohmann::json();
        message["cbv"] = fields.cbv ? nlohmann::json(*fields.cbv) : nlohmann::json();
        message["repeatMessage"] = fields.RepeatMessageRequest();
    }
    Publish(Dump(message));
}

void PanelFeed::OnStateChange(std::int64_t timeNs, int node, int from, int to) {
    OnStateChangeEvent(output::StateChangeEvent{timeNs, node, from, to, {}});
}

void PanelFeed::OnStateChangeEvent(const output::StateChangeEvent& change) {
    const int node = change.node;
    if (node >= 0 && static_cast<std::size_t>(node) < states_.size()) {
        states_[static_cast<std::size_t>(node)] = change.to;
        stateHistory_.Change(change.timeNs, static_cast<std::size_t>(node), change.to);
    }
    nlohmann::json message = {{"t", "state"},    {"at", change.timeNs},
                              {"node", node},    {"from", change.from},
                              {"to", change.to}, {"toName", sim::NmStateName(change.to)}};
    if (change.cause.kind != output::StateCause::Kind::Unknown) {
        message["cause"] = output::StateCauseText(change.cause, node, run_);
        message["causeTo"] = output::StateCauseTarget(change.cause, node, run_);
    }
    Publish(Dump(message));
}

void PanelFeed::OnIlActivity(std::int64_t timeNs, int node, bool active) {
    if (node < 0 || static_cast<std::size_t>(node) >= ilActive_.size()) {
        return;
    }
    ilActive_[static_cast<std::size_t>(node)] = active ? 1 : 0;
    ilSince_[static_cast<std::size_t>(node)] = timeNs;
    Publish(Dump({{"t", "il"}, {"at", timeNs}, {"node", node}, {"active", active}}));
}

void PanelFeed::OnMessageLine(std::int64_t timeNs, int node, std::string_view text, bool isError) {
    Publish(Dump({{"t", "line"},
                  {"at", timeNs},
                  {"node", node},
                  {"text", std::string(text)},
                  {"error", isError}}));
}

void PanelFeed::OnTestControl(const output::TestControlEvent& request) {
    nlohmann::json message = {{"t", "testControl"},
                              {"at", request.timeNs},
                              {"operation", std::string(request.operation)},
                              {"allow", request.allow}};
    message["bus"] = request.bus ? nlohmann::json(std::string(*request.bus)) : nlohmann::json();
    message["node"] = request.node ? nlohmann::json(std::string(*request.node)) : nlohmann::json();
    message["result"] = request.result ? nlohmann::json(*request.result) : nlohmann::json();
    Publish(Dump(message));
}

void PanelFeed::OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                             std::span<const output::CallArg> /*args*/, std::int64_t result) {
    Publish(Dump({{"t", "call"},
                  {"at", timeNs},
                  {"node", node},
                  {"name", std::string(name)},
                  {"result", result}}));
}

}  // namespace kavrel::panel
