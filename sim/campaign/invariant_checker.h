// Checks a run's NM invariants as it happens, from the trace: state changes, the frames
// on each bus and the script calls with the module's answers.
//
// The checker only judges what it can know from outside the module. Whether a node's
// network is requested is known from the module's answers to Nm_NetworkRequest,
// Nm_NetworkRelease and the passive-mode calls, and from the reported states Normal
// Operation (requested) and Ready Sleep (released). It is unknown for a node with an
// interaction layer (the module releases for it when the IL has been idle) and after a
// test-control request naming the node; an unknown node is not judged, and a bus with
// one is not judged for sleep. After an accepted Nm_DisableCommunication a node's NM
// timeout may be held, so its sleep and Repeat Message deadlines are no longer judged.
//
// The fault invariants (invariant_checker_faults.cpp) also follow each node's controller
// (bus-off and back), its disconnections, and which frames the scenario's faults may have
// kept from it, so that a frame it may have missed never counts as one it received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/output/trace_listener.h"
#include "sim/runner/run_report.h"
#include "sim/scenario/scenario.h"

namespace kavrel::campaign {

class InvariantChecker : public output::TraceListener {
  public:
    // scenario must outlive the checker; its invariants say what is checked.
    explicit InvariantChecker(const scenario::Scenario& scenario);

    void OnFrame(const output::FrameEvent& frame) override;
    void OnStateChange(std::int64_t timeNs, int node, int from, int to) override;
    void OnScriptCall(std::int64_t timeNs, int node, std::string_view name,
                      std::span<const output::CallArg> args, std::int64_t result) override;
    void OnErrorFrame(const output::ErrorFrameEvent& frame) override;
    void OnControllerState(const output::ControllerEvent& change) override;
    void OnFault(const output::FaultEvent& fault) override;
    void Finish(std::int64_t endTimeNs) override;

    // One result per invariant the scenario asks for, in the order written: passed, or
    // failed with the first violation (time, node, states) and how many there were.
    std::vector<runner::ExpectationResult> Results() const;

  private:
    enum class Request { Released, Requested, Unknown };
    struct NodeWatch {
        int bus = 0;
        int state = 1;
        std::int64_t stateSince = 0;
        Request request = Request::Released;
        bool hasIl = false;
        bool controlled = false;  // named by a test-control request
        bool wasAwake = false;
        bool communicationHeld = false;  // an accepted Nm_DisableCommunication was seen
        // Repeat Message: the time from which its end is counted.
        std::int64_t repeatBase = 0;
        bool repeatSentOwn = false;
        std::int64_t lastOwnPdu = -1;
        std::int64_t sleepEntered = -1;  // entered Bus-Sleep or Prepare Bus-Sleep
        bool sleepReported = false;      // asleep-after-release reported for this deadline
        bool repeatReported = false;
        // Faults: the controller's bus-off, a disconnection, the selections of the faults
        // that may keep a frame from this node (lost frames, errors it alone may see).
        bool busOff = false;
        std::int64_t busOffSince = -1;
        bool disconnected = false;
        std::vector<const scenario::FrameSelection*> mayMiss;
        // The last NM PDU of another sender that surely reached the node, and its sender.
        std::int64_t lastHeardPdu = -1;
        int lastHeardFrom = output::kNoNode;
        // Back from bus-off while requested: by when it must be in Normal Operation.
        std::optional<std::int64_t> normalDeadline;
        std::int64_t recoveredAt = 0;
    };
    struct BusWatch {
        std::optional<std::int64_t> timeoutNs;
        std::optional<std::int64_t> waitBusSleepNs;
        std::optional<std::int64_t> repeatMessageNs;
        std::optional<std::int64_t> cycleNs;
        std::int64_t lastNmPdu = 0;
        std::optional<std::int64_t> allReleasedSince;
        std::optional<std::int64_t> judgedDeadline;
    };
    struct Violations {
        std::string first;
        std::uint64_t count = 0;
    };

    void Advance(std::int64_t nowNs, bool inclusive);
    void UpdateRelease(int bus, std::int64_t nowNs);
    void CheckRequested(std::int64_t timeNs, int node);
    void CheckStateRules(std::int64_t timeNs, int node);
    // The fault invariants.
    void WatchFaults();
    void AdvanceFaults(std::int64_t nowNs, bool inclusive);
    void CheckBusOffSender(std::int64_t timeNs, std::int64_t startNs, int sender,
                           std::string_view what);
    void HearPdu(const output::FrameEvent& frame);
    void CheckSleepAfterTimeout(std::int64_t timeNs, int node);
    void StartRecoveryBound(std::int64_t timeNs, int node);
    bool MayMiss(const NodeWatch& node, const output::FrameEvent& frame) const;
    void Report(std::size_t which, std::string text);
    std::string NodeName(int node) const;
    std::optional<std::size_t> Slot(scenario::NmInvariant which) const;

    const scenario::Scenario& scenario_;
    std::vector<NodeWatch> nodes_;
    std::vector<BusWatch> buses_;
    std::vector<Violations> violations_;  // nm invariants first, then the state ones
    std::vector<bool> rulesStarted_;      // the state held at the rule's from was judged
    std::int64_t endNs_ = 0;
};

}  // namespace kavrel::campaign
