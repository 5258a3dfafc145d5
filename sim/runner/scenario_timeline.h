// Puts the scenario's timed steps on the host's scheduler for one measurement: the
// nodes' script actions, the interaction layers' activity changes and events, the frames
// injected from outside ECUs and the recorded logs replayed, the test-control requests, and the
// state reads of the expectations, and the faults. Schedule after the measurement has begun (which
// resets the scheduler).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/output/trace_listener.h"
#include "sim/runner/expectation_tracker.h"
#include "sim/runner/fault_injector.h"
#include "sim/runner/log_player.h"
#include "sim/runner/run_network.h"
#include "sim/runner/run_taps.h"
#include "sim/runner/script_caller.h"
#include "sim/scenario/scenario.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::runner {

class ScenarioTimeline {
  public:
    // All must outlive the timeline, which must outlive the measurement's run.
    ScenarioTimeline(sim::SimHost& host, const scenario::Scenario& scenario,
                     const RunNetwork& network, ScriptCaller& caller,
                     ExpectationTracker& expectations, std::vector<std::string>& problems,
                     output::TraceListener& trace, RunTaps& taps);
    ~ScenarioTimeline();
    ScenarioTimeline(const ScenarioTimeline&) = delete;
    ScenarioTimeline& operator=(const ScenarioTimeline&) = delete;

    void Schedule();
    // Makes a test-control request now, as a scheduled one is made at its time: traced,
    // echoed in the message window, a problem when no service answers.
    void TestControlNow(const scenario::TestControlRequest& request);
    // At the end of the run (endNs): a problem for each replayed log with frames due by
    // then that the bus did not carry.
    void ReportReplaysNotCarried(std::int64_t endNs);

  private:
    class Injector;

    void ScheduleTestControl(const scenario::TestControlRequest& request);

    sim::SimHost& host_;
    const scenario::Scenario& scenario_;
    const RunNetwork& network_;
    RunTaps& taps_;
    ScriptCaller& caller_;
    ExpectationTracker& expectations_;
    std::vector<std::string>& problems_;
    output::TraceListener& trace_;
    std::vector<std::unique_ptr<Injector>> injectors_;
    std::vector<std::unique_ptr<LogPlayer>> players_;
    FaultInjector faults_;
};

}  // namespace kavrel::runner
