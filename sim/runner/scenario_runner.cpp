/*
 * Opens a Simulation from the caller's options, runs it to untilNs, or to the scenario's end when
 * that is unset, and returns the report that Finish builds.
 */
#include "sim/runner/scenario_runner.h"

#include "sim/runner/simulation.h"

namespace kavrel::runner {

RunReport RunScenario(const scenario::Scenario& scenario, const RunOptions& options) {
    const std::int64_t endNs = options.untilNs.value_or(scenario.end);
    SimulationOptions open;
    open.modulePath = options.modulePath;
    open.plannedEndNs = endNs;
    open.trace = options.trace;
    open.progress = options.progress;
    open.checkNetwork = options.checkNetwork;
    Simulation simulation(scenario, std::move(open));
    simulation.RunUntil(endNs);
    return simulation.Finish();
}

}  // namespace kavrel::runner
