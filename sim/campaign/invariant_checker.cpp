/*
 * Judges the scenario's invariants from a stream of trace callbacks. Each callback first lets
 * Advance judge the deadlines that passed before it, against the states recorded so far, and then
 * updates the per-node and per-bus records. Those records set new deadlines or are checked at
 * once, so callbacks must arrive in time order. Breaches are collected in violations_, one slot
 * per invariant. Finish judges what falls due by the end of the run, and Results turns the slots
 * into report entries, so it belongs after Finish.
 */
#include "sim/campaign/invariant_checker.h"

#include <algorithm>
#include <cstdlib>

#include "sim/core/nm_state_text.h"
#include "sim/core/units.h"
#include "sim/runner/nm_configuration.h"
#include "sim/scenario/nm_parameters.h"

namespace kavrel::campaign {

namespace {

using scenario::NmInvariant;

// These numbers must match the states passed to OnStateChange and understood by NmStateName.
// NodeWatch starts in state 1, and the fault invariants keep their own copy of the value 4, so a
// change here has to be made there too.
constexpr int kBusSleep = 1;
constexpr int kPrepareBusSleep = 2;
constexpr int kReadySleep = 3;
constexpr int kNormalOperation = 4;
constexpr int kRepeatMessage = 5;

// Prepare Bus-Sleep counts as asleep here, but the asleep-after-release check in Advance does not
// use this function: it demands Bus-Sleep itself.
bool Asleep(int state) {
    return state == kBusSleep || state == kPrepareBusSleep;
}

std::string StateText(int state) {
    return std::string(sim::NmStateName(state));
}

std::string At(std::int64_t ns) {
    return sim::FormatDuration(ns);
}

// A network NM time of the bus in nanoseconds, as the module will use it; empty when it
// cannot be known here.
std::optional<std::int64_t> NmTimeNs(const runner::BusNmConfiguration& configuration,
                                     std::string_view attribute) {
    // The attribute must be one that FindNmParameter knows, because the built-in case reads the
    // default through this pointer.
    const scenario::NmParameterInfo* info = scenario::FindNmParameter(attribute);
    const runner::NmValue& value = configuration.Network(attribute);
    std::optional<std::int64_t> ms;
    switch (value.source) {
        case runner::NmSource::Database:
        case runner::NmSource::Scenario:
        case runner::NmSource::ScenarioAuto:
        case runner::NmSource::Ini:  // read from the scenario's ini by the module's rules
            if (value.value) {
                ms = static_cast<std::int64_t>(*value.value);
            }
            break;
        case runner::NmSource::BuiltIn:
            // strtoll needs a null-terminated text, which the temporary string provides until the
            // call is done. A text without leading digits gives 0.
            ms = std::strtoll(std::string(info->builtIn).c_str(), nullptr, 10);
            break;
        // For other sources the time stays empty, and the checks that need it are skipped rather
        // than run on a guess.
        default:
            break;
    }
    // The limit of 32 bits keeps the product below in range: 4294967295 ms is about 4.3e15 ns,
    // which leaves ample room in 64 bits for adding several such times to a time stamp.
    if (!ms || *ms < 0 || *ms > 0xFFFFFFFFLL) {
        return std::nullopt;
    }
    return *ms * 1'000'000;
}

}  // namespace

InvariantChecker::InvariantChecker(const scenario::Scenario& scenario) : scenario_(scenario) {
    // The slot order is a contract with Slot, the state rule checks and Results: with 3 NM
    // invariants, state rule 0 uses slot 3.
    violations_.resize(scenario.invariants.nm.size() + scenario.invariants.states.size());
    for (const scenario::NodeSetup& node : scenario.nodes) {
        NodeWatch watch;
        watch.bus = node.bus;
        watch.hasIl = node.il.has_value();
        // A node with an interaction layer requests the network at the start and releases
        // it when its IL has been idle: the module alone knows.
        watch.request = watch.hasIl ? Request::Unknown : Request::Released;
        // The position in nodes_ is the node number that events carry, so no node may be skipped
        // here. The same holds for buses_ below.
        nodes_.push_back(watch);
    }
    for (std::size_t b = 0; b < scenario.buses.size(); ++b) {
        const runner::BusNmConfiguration configuration =
            runner::ResolveNmConfiguration(scenario, b);
        BusWatch watch;
        watch.timeoutNs = NmTimeNs(configuration, "NmAsrTimeoutTime");
        watch.waitBusSleepNs = NmTimeNs(configuration, "NmAsrWaitBusSleepTime");
        watch.repeatMessageNs = NmTimeNs(configuration, "NmAsrRepeatMessageTime");
        watch.cycleNs = NmTimeNs(configuration, "NmAsrCanMsgCycleTime");
        buses_.push_back(watch);
    }
    // Needs nodes_ filled, since it adds to them by index. It keeps pointers into the scenario's
    // fault lists.
    WatchFaults();
    // A test-control request or release reaches the nodes it names through the module's
    // service (which may forbid switching); whether it took effect is the module's to
    // know, so those nodes are not judged at all.
    for (const scenario::TestControlRequest& request : scenario.testControl) {
        for (std::size_t n = 0; n < nodes_.size(); ++n) {
            const scenario::NodeSetup& node = scenario.nodes[n];
            const std::string& bus = scenario.buses[static_cast<std::size_t>(node.bus)].name;
            // An omitted bus or node matches all of them, so a request that names only a bus marks
            // every node on that bus.
            if ((!request.bus || *request.bus == bus) &&
                (!request.node || *request.node == node.name)) {
                nodes_[n].request = Request::Unknown;
                nodes_[n].controlled = true;
            }
        }
    }
    // Runs after the test-control loop so that nodes marked unknown there hold the clock back. A
    // bus whose nodes are all released counts as released since time 0 and can miss its first
    // sleep deadline without any event on it.
    for (std::size_t b = 0; b < buses_.size(); ++b) {
        UpdateRelease(static_cast<int>(b), 0);
    }
    rulesStarted_.assign(scenario.invariants.states.size(), false);
}

// Gives the index into violations_ for an NM invariant. Empty means the scenario does not ask for
// it, which callers use to skip the check.
std::optional<std::size_t> InvariantChecker::Slot(NmInvariant which) const {
    const auto& nm = scenario_.invariants.nm;
    const auto it = std::find(nm.begin(), nm.end(), which);
    if (it == nm.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - nm.begin());
}

std::string InvariantChecker::NodeName(int node) const {
    const scenario::NodeSetup& setup = scenario_.nodes[static_cast<std::size_t>(node)];
    return scenario_.buses[static_cast<std::size_t>(setup.bus)].name + "/" + setup.name;
}

// Keeps the text of the first breach and just counts later ones. After three breaches Results
// shows the first followed by "(and 2 more)".
void InvariantChecker::Report(std::size_t which, std::string text) {
    Violations& v = violations_[which];
    if (v.count++ == 0) {
        v.first = std::move(text);
    }
}

// Starts or stops the clock for asleep-after-release. To be called after each change to a node's
// request or communicationHeld, or the deadline would rest on an outdated release.
void InvariantChecker::UpdateRelease(int bus, std::int64_t nowNs) {
    BusWatch& watch = buses_[static_cast<std::size_t>(bus)];
    bool all = true;
    bool any = false;
    for (const NodeWatch& node : nodes_) {
        if (node.bus == bus) {
            any = true;
            all = all && node.request == Request::Released && !node.communicationHeld;
        }
    }
    // A bus without nodes would pass the all test trivially, so any is needed to keep its clock
    // stopped.
    if (!any || !all) {
        watch.allReleasedSince.reset();
    } else if (!watch.allReleasedSince) {
        // Set only when the clock was stopped. A second release on a bus already released leaves
        // the time alone and so does not postpone the deadline.
        watch.allReleasedSince = nowNs;
        for (NodeWatch& node : nodes_) {
            if (node.bus == bus) {
                node.sleepReported = false;
            }
        }
    }
}

// Deadlines that have passed by nowNs (inclusive: at the end of the run, when every event
// of that time has run) are judged against the states that held until then.
void InvariantChecker::Advance(std::int64_t nowNs, bool inclusive) {
    // During the run a deadline equal to nowNs stays open, because more events of the same instant
    // may follow. A deadline at 500 is not judged by an event at 500, but by one at 501 or by
    // Finish at 500. Reports give the deadline as their time, since the event that triggers them
    // may come much later.
    auto passed = [&](std::int64_t deadline) {
        return inclusive ? deadline <= nowNs : deadline < nowNs;
    };
    // A state rule is first judged on the state held at its start, since a node that does not
    // change state during the window would otherwise go unnoticed. If the run ends before the
    // start, this step does not happen.
    for (std::size_t i = 0; i < rulesStarted_.size(); ++i) {
        const scenario::StateInvariant& rule = scenario_.invariants.states[i];
        if (rulesStarted_[i] || !passed(rule.from)) {
            continue;
        }
        rulesStarted_[i] = true;
        for (std::size_t n = 0; n < nodes_.size(); ++n) {
            if (rule.node && *rule.node != static_cast<int>(n)) {
                continue;
            }
            const bool listed = std::find(rule.states.begin(), rule.states.end(),
                                          nodes_[n].state) != rule.states.end();
            // One comparison serves both kinds of rule. For a never rule, a listed state gives
            // true == true and is reported; for a rule of allowed states, an unlisted state gives
            // false == false and is reported.
            if (listed == rule.never) {
                Report(scenario_.invariants.nm.size() + i,
                       At(rule.from) + ": " + NodeName(static_cast<int>(n)) + " is " +
                           StateText(nodes_[n].state) +
                           (rule.never ? "" : ", none of the allowed states"));
            }
        }
    }
    if (const std::optional<std::size_t> slot = Slot(NmInvariant::AsleepAfterRelease)) {
        for (std::size_t b = 0; b < buses_.size(); ++b) {
            const BusWatch& bus = buses_[b];
            if (!bus.allReleasedSince || !bus.timeoutNs || !bus.waitBusSleepNs ||
                *bus.timeoutNs == 0) {
                continue;  // an NM timeout of 0 never expires: the module stays awake
            }
            // The later of the two times counts. With a timeout of 1000 ms, a wait of 500 ms,
            // release at 2000 ms and the last NM PDU at 2600 ms, the deadline is 4100 ms. Each
            // further NM PDU moves it on.
            const std::int64_t deadline = std::max(bus.lastNmPdu, *bus.allReleasedSince) +
                                          *bus.timeoutNs + *bus.waitBusSleepNs;
            // Judged once, on the states held at the deadline: what happens later (a new
            // request) is another matter.
            if (!passed(deadline) || bus.judgedDeadline == deadline) {
                continue;
            }
            // Remembering the deadline's value instead of a flag lets a deadline moved by a later
            // PDU or release be judged afresh without any reset.
            buses_[b].judgedDeadline = deadline;
            for (std::size_t n = 0; n < nodes_.size(); ++n) {
                NodeWatch& node = nodes_[n];
                // Prepare Bus-Sleep is still a breach here, because the deadline already includes
                // the wait for Bus-Sleep. A node reported once is skipped until an NM PDU or a new
                // common release clears its flag.
                if (node.bus != static_cast<int>(b) || node.state == kBusSleep ||
                    node.sleepReported) {
                    continue;
                }
                node.sleepReported = true;
                Report(*slot, At(deadline) + ": " + NodeName(static_cast<int>(n)) + " is " +
                                  StateText(node.state) + ", not bus-sleep, " +
                                  At(*bus.timeoutNs + *bus.waitBusSleepNs) +
                                  " (timeout + wait bus sleep) after the last NM PDU on " +
                                  scenario_.buses[b].name + " at " + At(bus.lastNmPdu) +
                                  " with every node released since " + At(*bus.allReleasedSince));
            }
        }
    }
    if (const std::optional<std::size_t> slot = Slot(NmInvariant::RepeatMessageEnds)) {
        for (std::size_t n = 0; n < nodes_.size(); ++n) {
            NodeWatch& node = nodes_[n];
            const BusWatch& bus = buses_[static_cast<std::size_t>(node.bus)];
            // A repeat-message time of 1 ms gives the module's supervisor 0 ms, which it
            // takes as "never": Repeat Message then only ends by other means.
            if (node.state != kRepeatMessage || node.repeatReported || node.communicationHeld ||
                !bus.repeatMessageNs || *bus.repeatMessageNs <= 1'000'000) {
                continue;
            }
            // Counted from repeatBase, which OnFrame may have moved past the entry time. The
            // report names the entry time, so the two can differ by more than the repeat message
            // time.
            const std::int64_t deadline = node.repeatBase + *bus.repeatMessageNs;
            if (passed(deadline)) {
                node.repeatReported = true;
                Report(*slot, At(deadline) + ": " + NodeName(static_cast<int>(n)) +
                                  " is still repeat-message, entered at " + At(node.stateSince) +
                                  ", repeat message time " + At(*bus.repeatMessageNs));
            }
        }
    }
    AdvanceFaults(nowNs, inclusive);
}

// Called once the node's request and state are up to date, after state changes and after script
// calls. If an accepted request is seen while the node is still recorded as asleep, it is reported
// at once, so the wake-up must have been traced before the call's result.
void InvariantChecker::CheckRequested(std::int64_t timeNs, int node) {
    const std::optional<std::size_t> slot = Slot(NmInvariant::AwakeWhileRequested);
    const NodeWatch& watch = nodes_[static_cast<std::size_t>(node)];
    if (slot && watch.request == Request::Requested && Asleep(watch.state)) {
        Report(*slot, At(timeNs) + ": " + NodeName(node) + " is " + StateText(watch.state) +
                          " while its network is requested");
    }
}

// Judges a state on entry, with both ends of the rule's window included. A forbidden state held
// for a long time is thus one breach here, not one per event.
void InvariantChecker::CheckStateRules(std::int64_t timeNs, int node) {
    const std::size_t base = scenario_.invariants.nm.size();
    const NodeWatch& watch = nodes_[static_cast<std::size_t>(node)];
    for (std::size_t i = 0; i < scenario_.invariants.states.size(); ++i) {
        const scenario::StateInvariant& rule = scenario_.invariants.states[i];
        // The state held at from is judged when from has passed (Advance).
        if ((rule.node && *rule.node != node) || timeNs > rule.to || timeNs < rule.from) {
            continue;
        }
        const std::int64_t at = timeNs;
        const bool listed =
            std::find(rule.states.begin(), rule.states.end(), watch.state) != rule.states.end();
        if (listed == rule.never) {
            Report(base + i, At(at) + ": " + NodeName(node) + " is " + StateText(watch.state) +
                                 (rule.never ? "" : ", none of the allowed states"));
        }
    }
}

void InvariantChecker::OnFrame(const output::FrameEvent& frame) {
    // Must come before any update below: this PDU would otherwise push the sleep deadline away
    // before it was judged.
    Advance(frame.timeNs, false);
    // Placed before the NM test because a bus-off node may not send any frame, NM or not.
    CheckBusOffSender(frame.timeNs, frame.startNs, frame.sender, "a frame");
    if (!frame.nmPdu) {
        return;
    }
    HearPdu(frame);
    BusWatch& bus = buses_[static_cast<std::size_t>(frame.bus)];
    // Counts for the bus whoever sent it, even a sender that is no node of the scenario. The
    // deadline moves with it, which is why the nodes' sleepReported flags are cleared next.
    bus.lastNmPdu = frame.timeNs;
    for (NodeWatch& node : nodes_) {
        if (node.bus == frame.bus) {
            node.sleepReported = false;
        }
    }
    if (frame.sender < 0 || static_cast<std::size_t>(frame.sender) >= nodes_.size()) {
        return;
    }
    NodeWatch& sender = nodes_[static_cast<std::size_t>(frame.sender)];
    if (const std::optional<std::size_t> slot = Slot(NmInvariant::SilentInSleep)) {
        // A PDU is delivered after it waited for the bus; the node may have gone to sleep
        // meanwhile. Only a node asleep since before its previous PDU ended cannot have
        // queued this one while awake.
        const bool neverAwake = sender.lastOwnPdu < 0 && !sender.wasAwake;
        // Say the node fell asleep at 300 and its last own PDU ended at 250. A PDU at 310 is let
        // pass, as it may have been queued before 300. One at 400 is reported, because the
        // previous PDU now ended at 310, after the node fell asleep.
        if (Asleep(sender.state) &&
            (neverAwake || (sender.lastOwnPdu >= 0 && sender.sleepEntered < sender.lastOwnPdu))) {
            Report(*slot, At(frame.timeNs) + ": " + NodeName(frame.sender) +
                              " sent an NM PDU while " + StateText(sender.state) + " (since " +
                              At(sender.sleepEntered) + ")");
        }
    }
    if (sender.state == kRepeatMessage && bus.timeoutNs) {
        // An NM timeout while requested restarts Repeat Message with a PDU at once; it can
        // only have happened before the first own PDU or after a gap of the timeout.
        if (!sender.repeatSentOwn || frame.timeNs - sender.lastOwnPdu >= *bus.timeoutNs) {
            sender.repeatBase = frame.timeNs;
        }
        sender.repeatSentOwn = true;
    }
    // Stored last, since the checks above compare this frame with the node's previous PDU.
    sender.lastOwnPdu = frame.timeNs;
}

void InvariantChecker::OnStateChange(std::int64_t timeNs, int node, int /*from*/, int to) {
    Advance(timeNs, false);
    if (node < 0 || static_cast<std::size_t>(node) >= nodes_.size()) {
        return;
    }
    NodeWatch& watch = nodes_[static_cast<std::size_t>(node)];
    // Read before the state is overwritten. Passing from Prepare Bus-Sleep to Bus-Sleep keeps the
    // original sleepEntered, so the time covers the whole sleep.
    const bool wasAsleep = Asleep(watch.state);
    watch.state = to;
    watch.stateSince = timeNs;
    watch.wasAwake = watch.wasAwake || !Asleep(to);
    if (Asleep(to) && !wasAsleep) {
        watch.sleepEntered = timeNs;
    } else if (!Asleep(to)) {
        watch.sleepEntered = -1;
    }
    if (to == kPrepareBusSleep) {
        CheckSleepAfterTimeout(timeNs, node);
    } else if (to == kNormalOperation) {
        watch.normalDeadline.reset();  // back in Normal Operation: the bound held
    }
    // Each entry into Repeat Message is a new period with its own deadline and its own possible
    // report.
    if (to == kRepeatMessage) {
        watch.repeatBase = timeNs;
        watch.repeatSentOwn = false;
        watch.repeatReported = false;
    }
    if (!watch.hasIl && !watch.controlled) {
        if (to == kNormalOperation) {
            watch.request = Request::Requested;
        } else if (to == kReadySleep) {
            watch.request = Request::Released;
        }
    }
    // The request derived from the new state must be in place first: both the release clock and
    // CheckRequested read it.
    UpdateRelease(watch.bus, timeNs);
    CheckRequested(timeNs, node);
    CheckStateRules(timeNs, node);
}

void InvariantChecker::OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                                    std::span<const output::CallArg> /*args*/,
                                    std::int64_t result) {
    Advance(timeNs, false);
    // Only a call answered with 1 was accepted; any other answer leaves the node's record as it
    // was.
    if (node < 0 || static_cast<std::size_t>(node) >= nodes_.size() || result != 1) {
        return;
    }
    NodeWatch& watch = nodes_[static_cast<std::size_t>(node)];
    // The request of such a node stays unknown whatever its calls return. The held flag is still
    // recorded, because the end of Repeat Message is judged for these nodes too and the flag
    // switches that off.
    if (watch.hasIl || watch.controlled) {
        if (name == "Nm_DisableCommunication") {
            watch.communicationHeld = true;
            UpdateRelease(watch.bus, timeNs);
        }
        return;
    }
    if (name == "Nm_NetworkRequest") {
        watch.request = Request::Requested;
    } else if (name == "Nm_NetworkRelease" || name == "Nm_EnablePassiveMode" ||
               name == "Nm_DisablePassiveMode") {
        watch.request = Request::Released;
    } else if (name == "Nm_DisableCommunication") {
        // Nothing clears this flag again, so the node's timeout-based checks stay off for the rest
        // of the run.
        watch.communicationHeld = true;
    } else {
        // Leaving here keeps an unrelated call from running CheckRequested again and counting the
        // same breach twice.
        return;
    }
    UpdateRelease(watch.bus, timeNs);
    CheckRequested(timeNs, node);
}

void InvariantChecker::Finish(std::int64_t endTimeNs) {
    endNs_ = endTimeNs;
    // No further events can follow, so deadlines exactly at the end are included.
    Advance(endTimeNs, true);
}

std::vector<runner::ExpectationResult> InvariantChecker::Results() const {
    std::vector<runner::ExpectationResult> results;
    const int line = scenario_.invariants.line;
    auto add = [&](std::string description, int at, const Violations& v) {
        runner::ExpectationResult result;
        result.description = std::move(description);
        result.line = at;
        // Passed means that no breach was recorded, which includes invariants that could not be
        // judged because a time or a request was unknown.
        result.outcome = v.count == 0 ? runner::Outcome::Passed : runner::Outcome::Failed;
        if (v.count > 0) {
            result.detail = v.first;
            if (v.count > 1) {
                result.detail += " (and " + std::to_string(v.count - 1) + " more)";
            }
        } else {
            // Said, so that a passed invariant reads like a passed expectation.
            result.detail = "held for the whole run";
        }
        results.push_back(std::move(result));
    };
    // The NM invariants share the line of the invariants block, while each state rule below has
    // its own. Both loops must follow the slot order set in the constructor.
    for (std::size_t i = 0; i < scenario_.invariants.nm.size(); ++i) {
        add("invariant " + std::string(scenario::NmInvariantName(scenario_.invariants.nm[i])), line,
            violations_[i]);
    }
    for (std::size_t i = 0; i < scenario_.invariants.states.size(); ++i) {
        const scenario::StateInvariant& rule = scenario_.invariants.states[i];
        add("invariant " + rule.name, rule.line, violations_[scenario_.invariants.nm.size() + i]);
    }
    return results;
}

}  // namespace kavrel::campaign
