// Calls the module's script functions for the scenario: a scenario call becomes the
// arguments of the function's table entry (scalars, and buffers for the array
// parameters), goes through the measurement driver in the node's context, and is
// reported to the trace with its arguments and result. Like a script's output, each call
// is also echoed in the node's message window ("Nm_GetNodeState(3) = 1"), so that
// expectations can check results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/output/trace_listener.h"
#include "sim/scenario/scenario.h"
#include "sim/simhost/measurement_driver.h"

namespace kavrel::runner {

// What a call gave: its result, and the bytes an output-buffer function wrote.
struct ScriptCallOutcome {
    bool ok = false;                  // false: the call was not made (error says why)
    std::int64_t value = 0;           // the result; unsigned results (type D) as such
    std::vector<std::uint8_t> bytes;  // Nm_GetUserData, Nm_GetPduData, Nm_GetNodeName
    std::string error;
};

class ScriptCaller {
  public:
    // All must outlive the caller. problems collects calls that could not be made.
    ScriptCaller(sim::SimHost& host, sim::MeasurementDriver& driver, output::TraceListener& trace,
                 std::vector<std::string>& problems)
        : host_(host), driver_(driver), trace_(trace), problems_(problems) {}

    // Calls call as node's script and reports it; node is the scenario node index. A call
    // that cannot be made is also added to the problems.
    ScriptCallOutcome Call(int node, sim::SimNode& simNode, const scenario::ScriptCall& call);

    // The node's NM state by Nm_GetState, not reported (the runner's own look); 0 when
    // it cannot be read.
    int ReadState(sim::SimNode& simNode);

  private:
    sim::SimHost& host_;
    sim::MeasurementDriver& driver_;
    output::TraceListener& trace_;
    std::vector<std::string>& problems_;
};

}  // namespace kavrel::runner
