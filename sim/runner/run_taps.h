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

    // Frames and NM frames per scenario bus so far.
    std::uint64_t Frames(int bus) const;
    std::uint64_t NmFrames(int bus) const;

  private:
    class BusTap;
    class IlTap;
    class MessageTap;

    sim::SimHost& host_;
    const RunNetwork& network_;
    std::vector<std::unique_ptr<BusTap>> busTaps_;
    std::vector<std::unique_ptr<IlTap>> ilTaps_;
    std::unique_ptr<MessageTap> messageTap_;
};

}  // namespace kavrel::runner
