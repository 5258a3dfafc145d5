#include "sim/output/state_cause_text.h"

#include <cstdio>

namespace kavrel::output {

namespace {

template <typename Info>
std::string NameOf(const std::vector<Info>& items, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < items.size()
               ? items[static_cast<std::size_t>(index)].name
               : std::string("?");
}

std::string TimerText(std::string_view timer) {
    if (timer == kTimerNmTimeout) {
        return "NM timeout expired";
    }
    if (timer == kTimerRepeatMessage) {
        return "repeat-message time ended";
    }
    if (timer == kTimerWaitBusSleep) {
        return "wait-bus-sleep time ended";
    }
    if (timer == kTimerIlSleep) {
        return "interaction layer idle for its sleep time";
    }
    return "a timer expired";
}

}  // namespace

std::string_view StateCauseKindText(StateCause::Kind kind) {
    switch (kind) {
        case StateCause::Kind::ScriptCall:
            return "script";
        case StateCause::Kind::TestControl:
            return "testControl";
        case StateCause::Kind::Frame:
            return "frame";
        case StateCause::Kind::Timer:
            return "timer";
        case StateCause::Kind::Start:
            return "start";
        case StateCause::Kind::Il:
            return "il";
        case StateCause::Kind::Unknown:
            break;
    }
    return {};
}

std::string StateCauseText(const StateCause& cause, int node, const RunInfo& run) {
    const std::vector<NodeInfo>& nodes = run.nodes;
    const std::vector<BusInfo>& buses = run.buses;
    switch (cause.kind) {
        case StateCause::Kind::ScriptCall: {
            std::string text = std::string(cause.name) + " called by " + NameOf(nodes, cause.node);
            if (!cause.callback.empty()) {
                text += " in reply to " + std::string(cause.callback);
            }
            return text;
        }
        case StateCause::Kind::TestControl:
            return "test control " + std::string(cause.name);
        case StateCause::Kind::Frame: {
            char id[16];
            std::snprintf(id, sizeof id, cause.can.extended ? "0x%08X" : "0x%03X",
                          static_cast<unsigned>(cause.can.id));
            std::string text = cause.repeatMessage >= 0 ? "NM PDU " : "frame ";
            text += id;
            if (cause.sender == node && node != kNoNode) {
                text += " sent by itself";
            } else if (cause.sender != kNoNode) {
                text += " from " + NameOf(nodes, cause.sender);
            } else {
                text += " from outside";
            }
            text += " on " + NameOf(buses, cause.bus);
            if (cause.repeatMessage >= 0) {
                text += cause.repeatMessage != 0 ? " (repeat-message bit 1)"
                                                 : " (repeat-message bit 0)";
            }
            return text;
        }
        case StateCause::Kind::Timer:
            return TimerText(cause.name);
        case StateCause::Kind::Start:
            return "start of the measurement";
        case StateCause::Kind::Il:
            return cause.name == "event" ? "interaction-layer event"
                                         : "interaction layer " + std::string(cause.name);
        case StateCause::Kind::Unknown:
            break;
    }
    return {};
}

int StateCauseLane(const StateCause& cause, int node) {
    switch (cause.kind) {
        case StateCause::Kind::ScriptCall:
            return cause.node;
        case StateCause::Kind::Frame:
            return cause.sender;
        case StateCause::Kind::Il:
            return node;
        default:
            return kNoNode;
    }
}

int StateCauseTarget(const StateCause& cause, int node, const RunInfo& run) {
    const bool onBus = cause.kind == StateCause::Kind::TestControl ||
                       (cause.kind == StateCause::Kind::Frame && cause.sender == kNoNode);
    if (onBus) {
        const int bus = cause.kind == StateCause::Kind::Frame ? cause.bus
                        : node >= 0 && static_cast<std::size_t>(node) < run.nodes.size()
                            ? run.nodes[static_cast<std::size_t>(node)].bus
                            : -1;
        return bus >= 0 ? -2 - bus : -1;
    }
    const int lane = StateCauseLane(cause, node);
    return lane == node ? -1 : lane;
}

}  // namespace kavrel::output
