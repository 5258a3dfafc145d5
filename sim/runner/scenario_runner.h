// Runs one scenario in one go: a Simulation opened, run from 0 to the end time (or
// --until) and finished. One run at a time per process, as for the Simulation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "sim/output/trace_listener.h"
#include "sim/runner/run_report.h"
#include "sim/runner/staged_module.h"
#include "sim/scenario/scenario.h"

namespace kavrel::runner {

struct RunOptions {
    std::filesystem::path modulePath;
    // Stop the run here instead of at the scenario's end.
    std::optional<std::int64_t> untilNs;
    // Receives Begin, every event and Finish; not owned. Null: nothing is traced.
    output::TraceListener* trace = nullptr;
    // Refuse a network the module could not run (CheckBeforeRun, PreflightError). Off only
    // to watch the module's own answer to a configuration it refuses.
    bool checkNetwork = true;
    // Called after every slice of simulated time (about 1 % of the run).
    std::function<void(std::int64_t nowNs, std::int64_t endNs)> progress;
};

// Throws what Simulation's constructor and Finish throw.
RunReport RunScenario(const scenario::Scenario& scenario, const RunOptions& options);

}  // namespace kavrel::runner
