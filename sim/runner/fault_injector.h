// The scenario's faults on the host's buses: the error model of every bus a fault names
// (the others stay ideal), a fault source per such bus that decides each frame's errors
// and losses, and the timed disconnections, forced bus-offs, recovery requests and
// babbling senders. Probabilities draw from one generator seeded with Faults::seed, in
// the order frames start, so a seed gives the same run every time.
#pragma once

#include <memory>
#include <vector>

#include "sim/core/seeded_random.h"
#include "sim/runner/run_network.h"
#include "sim/runner/run_taps.h"
#include "sim/scenario/scenario.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::runner {

class FaultInjector {
  public:
    // All must outlive the injector, which must outlive the measurement's run. Schedule
    // after the measurement has begun.
    FaultInjector(sim::SimHost& host, const scenario::Scenario& scenario, const RunNetwork& network,
                  RunTaps& taps);
    ~FaultInjector();
    FaultInjector(const FaultInjector&) = delete;
    FaultInjector& operator=(const FaultInjector&) = delete;

    void Schedule();

  private:
    class BusFaults;
    class Babbler;

    sim::SimHost& host_;
    const scenario::Scenario& scenario_;
    const RunNetwork& network_;
    RunTaps& taps_;
    sim::SeededRandom random_;
    std::vector<std::unique_ptr<BusFaults>> buses_;
    std::vector<std::unique_ptr<Babbler>> babblers_;
};

}  // namespace kavrel::runner
