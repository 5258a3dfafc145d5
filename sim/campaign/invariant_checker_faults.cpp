// The invariants about faults: a bus-off member sends nothing, a requesting node is back in
// Normal Operation soon after its controller recovers, and no node prepares bus sleep
// sooner than the NM timeout after an NM PDU that surely reached it.
#include <algorithm>

#include "sim/campaign/invariant_checker.h"
#include "sim/core/nm_state_text.h"
#include "sim/core/units.h"

namespace kavrel::campaign {

namespace {

using scenario::NmInvariant;

constexpr int kNormalOperation = 4;

std::string At(std::int64_t ns) {
    return sim::FormatDuration(ns);
}

// Whether a selection of a fault may take the frame: what it names (identifier, sender,
// window) matches; the nth or a probability then may or may not pick it, which the checker
// cannot know, so either counts as "may".
bool MayTake(const scenario::FrameSelection& selection, const output::FrameEvent& frame) {
    if (selection.bus != frame.bus) {
        return false;
    }
    if (selection.id &&
        (*selection.id != frame.can.id || selection.extended != frame.can.extended)) {
        return false;
    }
    if (selection.sender && *selection.sender != frame.sender) {
        return false;
    }
    const std::int64_t start = frame.startNs >= 0 ? frame.startNs : frame.timeNs;
    return !selection.from || (start >= *selection.from && start <= *selection.to);
}

}  // namespace

void InvariantChecker::WatchFaults() {
    const scenario::Faults& faults = scenario_.faults;
    for (const scenario::LostFrameFault& lost : faults.lost) {
        nodes_[static_cast<std::size_t>(lost.node)].mayMiss.push_back(&lost.frames);
    }
    // An error-passive receiver's own error flag breaks the frame for it alone.
    for (const scenario::FrameErrorFault& error : faults.errors) {
        if (error.seenBy) {
            nodes_[static_cast<std::size_t>(*error.seenBy)].mayMiss.push_back(&error.frames);
        }
    }
}

bool InvariantChecker::MayMiss(const NodeWatch& node, const output::FrameEvent& frame) const {
    if (node.busOff || node.disconnected) {
        return true;
    }
    return std::any_of(node.mayMiss.begin(), node.mayMiss.end(),
                       [&](const scenario::FrameSelection* s) { return MayTake(*s, frame); });
}

void InvariantChecker::CheckBusOffSender(std::int64_t timeNs, std::int64_t startNs, int sender,
                                         std::string_view what) {
    const std::optional<std::size_t> slot = Slot(NmInvariant::SilentWhileBusOff);
    if (!slot || sender < 0 || static_cast<std::size_t>(sender) >= nodes_.size()) {
        return;
    }
    const NodeWatch& node = nodes_[static_cast<std::size_t>(sender)];
    // A frame that started before the controller went bus-off may end after it.
    const std::int64_t start = startNs >= 0 ? startNs : timeNs;
    if (node.busOff && start >= node.busOffSince) {
        Report(*slot, At(timeNs) + ": " + NodeName(sender) + " sent " + std::string(what) +
                          " that started at " + At(start) +
                          " while its controller is bus-off (since " + At(node.busOffSince) + ")");
    }
}

void InvariantChecker::HearPdu(const output::FrameEvent& frame) {
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
        NodeWatch& node = nodes_[n];
        if (node.bus == frame.bus && frame.sender != static_cast<int>(n) && !MayMiss(node, frame)) {
            node.lastHeardPdu = frame.timeNs;
            node.lastHeardFrom = frame.sender;
        }
    }
}

// The NM timeout restarts with every NM PDU the node receives (its own confirmed ones only
// restart it more), so Prepare Bus-Sleep can only follow the timeout after the last PDU
// that reached it. A PDU of the same instant may have been delivered after the expiry.
void InvariantChecker::CheckSleepAfterTimeout(std::int64_t timeNs, int node) {
    const std::optional<std::size_t> slot = Slot(NmInvariant::TimeoutBeforeSleep);
    const NodeWatch& watch = nodes_[static_cast<std::size_t>(node)];
    const BusWatch& bus = buses_[static_cast<std::size_t>(watch.bus)];
    if (!slot || watch.communicationHeld || !bus.timeoutNs || watch.lastHeardPdu < 0 ||
        watch.lastHeardPdu >= timeNs || timeNs - watch.lastHeardPdu >= *bus.timeoutNs) {
        return;
    }
    const std::string from = watch.lastHeardFrom == output::kNoNode
                                 ? std::string("outside the simulation")
                                 : NodeName(watch.lastHeardFrom);
    Report(*slot, At(timeNs) + ": " + NodeName(node) + " entered prepare-bus-sleep " +
                      At(timeNs - watch.lastHeardPdu) + " after an NM PDU it received (from " +
                      from + " at " + At(watch.lastHeardPdu) + "), within the NM timeout " +
                      At(*bus.timeoutNs));
}

// Bound for a requesting node back from bus-off: its NM timeout may run out before its
// first confirmed PDU (at most one message cycle away), Repeat Message then lasts the
// repeat-message time, and one more cycle is the margin for the frames ahead of it.
void InvariantChecker::StartRecoveryBound(std::int64_t timeNs, int node) {
    NodeWatch& watch = nodes_[static_cast<std::size_t>(node)];
    const BusWatch& bus = buses_[static_cast<std::size_t>(watch.bus)];
    watch.normalDeadline.reset();
    // A repeat-message time of 1 ms never ends by itself (see repeat-message-ends).
    if (!Slot(NmInvariant::NormalAfterRecovery) || watch.request != Request::Requested ||
        watch.communicationHeld || !bus.cycleNs || !bus.repeatMessageNs ||
        *bus.repeatMessageNs == 1'000'000) {
        return;
    }
    watch.recoveredAt = timeNs;
    watch.normalDeadline = timeNs + 2 * *bus.cycleNs + *bus.repeatMessageNs;
}

void InvariantChecker::AdvanceFaults(std::int64_t nowNs, bool inclusive) {
    const std::optional<std::size_t> slot = Slot(NmInvariant::NormalAfterRecovery);
    if (!slot) {
        return;
    }
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
        NodeWatch& node = nodes_[n];
        if (!node.normalDeadline ||
            (inclusive ? *node.normalDeadline > nowNs : *node.normalDeadline >= nowNs)) {
            continue;
        }
        const std::int64_t deadline = *node.normalDeadline;
        node.normalDeadline.reset();
        // Judged only while nothing else keeps it away: still requested, on the bus, not
        // bus-off again.
        if (node.state == kNormalOperation || node.request != Request::Requested ||
            node.communicationHeld || node.busOff || node.disconnected) {
            continue;
        }
        const BusWatch& bus = buses_[static_cast<std::size_t>(node.bus)];
        Report(*slot, At(deadline) + ": " + NodeName(static_cast<int>(n)) + " is " +
                          std::string(sim::NmStateName(node.state)) + ", not normal-operation, " +
                          At(deadline - node.recoveredAt) +
                          " (2 x cycle time + repeat message time) after its controller " +
                          "recovered from bus-off at " + At(node.recoveredAt) + " (cycle time " +
                          At(*bus.cycleNs) + ")");
    }
}

void InvariantChecker::OnErrorFrame(const output::ErrorFrameEvent& frame) {
    Advance(frame.timeNs, false);
    CheckBusOffSender(frame.timeNs, frame.startNs, frame.sender, "a frame broken by an error");
}

void InvariantChecker::OnControllerState(const output::ControllerEvent& change) {
    Advance(change.timeNs, false);
    if (change.node < 0 || static_cast<std::size_t>(change.node) >= nodes_.size()) {
        return;
    }
    NodeWatch& node = nodes_[static_cast<std::size_t>(change.node)];
    if (change.to == "bus-off") {
        node.busOff = true;
        node.busOffSince = change.timeNs;
        node.normalDeadline.reset();
    } else if (change.from == "bus-off") {
        node.busOff = false;
        StartRecoveryBound(change.timeNs, change.node);
    }
}

void InvariantChecker::OnFault(const output::FaultEvent& fault) {
    Advance(fault.timeNs, false);
    if (fault.node < 0 || static_cast<std::size_t>(fault.node) >= nodes_.size()) {
        return;
    }
    NodeWatch& node = nodes_[static_cast<std::size_t>(fault.node)];
    if (fault.what == "disconnect") {
        node.disconnected = true;
        node.normalDeadline.reset();
    } else if (fault.what == "reconnect") {
        node.disconnected = false;
    }
}

}  // namespace kavrel::campaign
