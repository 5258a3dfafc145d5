// What a run observes on the host, turned into trace events and fed to the expectations:
// the frames of every bus (from the bus listeners), the message-window lines and the
// module's calls on the nodes' interaction layers. Listeners are attached on
// construction (lines the host kept until then are reported first) and removed on
// destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/output/trace_listener.h"
#include "sim/runner/expectation_tracker.h"
#include "sim/runner/run_network.h"
#include "sim/runner/run_report.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::runner {

class RunTaps {
  public:
    // All must outlive the taps.
    RunTaps(sim::SimHost& host, const RunNetwork& network, output::TraceListener& trace,
            ExpectationTracker& expectations);
    ~RunTaps();
    RunTaps(const RunTaps&) = delete;
    RunTaps& operator=(const RunTaps&) = delete;

    // Whether IlStart and IlStop calls are reported (off while the host itself starts
    // the interaction layers).
    void ListenToIlCalls(bool listen);

    // A sender from outside the nodes, made a member of every bus so that its frames are
    // known as its own when they end (FrameEvent::origin): the number of the origin, from
    // 0 in the order added (0 is the scenario's injections, added by the constructor). An
    // outside origin shares the bus's queue for outside frames, as a live client does;
    // otherwise it is bounded like a node (a replayed log, which bounds itself further).
    int AddOrigin(const std::string& name, bool outside);
    // The origin's member on the bus (scenario bus index).
    sim::BusMemberId OriginMember(int origin, int bus) const;
    bool IsOutsideOrigin(int origin) const;
    int OriginCount() const { return static_cast<int>(origins_.size()); }

    // Error frames and controller state changes of the bus (scenario bus index) are
    // traced from now on.
    void TapErrors(int bus);
    // A fault of the scenario taking effect, traced.
    void ReportFault(const output::FaultEvent& fault);

    // What the traced error models did to the node's controller so far (node index);
    // state and counters are the controller's now.
    NodeFaultCounts FaultCounts(int node) const;

    // The frame whose delivery to the bus's receivers is under way; null outside a delivery.
    const output::FrameEvent* FrameInDelivery() const;

    // Frames and NM frames per scenario bus so far.
    std::uint64_t Frames(int bus) const;
    std::uint64_t NmFrames(int bus) const;

  private:
    class BusTap;
    class IlTap;
    class MessageTap;

    sim::SimHost& host_;
    const RunNetwork& network_;
    output::TraceListener& trace_;
    std::vector<std::unique_ptr<BusTap>> busTaps_;
    std::vector<NodeFaultCounts> faultCounts_;  // by node index
    std::vector<std::unique_ptr<IlTap>> ilTaps_;
    std::unique_ptr<MessageTap> messageTap_;
    struct Origin {
        std::vector<sim::BusMemberId> members;  // by scenario bus index
        bool outside = true;
    };
    std::vector<Origin> origins_;
};

}  // namespace kavrel::runner
