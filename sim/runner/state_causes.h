// Works out what made a node's NM state change, from what the host is doing when the
// module reports the change: an action it is carrying out for someone (a script call, a
// test-control request, the start of the measurement, an interaction-layer change), a
// frame it is delivering or a timer that has fired. The module is not asked: the host
// knows.
#pragma once

#include "sim/output/trace_listener.h"
#include "sim/runner/run_network.h"
#include "sim/runner/run_taps.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::runner {

class StateCauses {
  public:
    // Both must outlive this.
    StateCauses(sim::SimHost& host, const RunNetwork& network) : host_(host), network_(network) {}

    // The taps whose frames are being delivered (null: no frame is ever the cause) and
    // where the control bit vector sits in an NM PDU.
    void SetTaps(const RunTaps* taps, const output::PduLayout& layout) {
        taps_ = taps;
        layout_ = layout;
    }

    // The cause of a node's change from one reported state to another, reported now.
    output::StateCause Of(int from, int to) const;

  private:
    int NodeIndex(const sim::SimNode* node) const;
    bool FromTimer() const;

    sim::SimHost& host_;
    const RunNetwork& network_;
    const RunTaps* taps_ = nullptr;
    output::PduLayout layout_;
};

// Which of the module's times ran out, told by what its expiry did to the reported state:
// each time ends in transitions of its own (the wait-bus-sleep time 2 to 1, the
// repeat-message time 5 to 4 or 3, the interaction layer's sleep time 4 to 3, the NM
// timeout to 2 or 4 to 5). The module's supervisors all share one timer name, so the host
// cannot tell them apart otherwise.
std::string_view TimerOfTransition(int from, int to);

}  // namespace kavrel::runner
