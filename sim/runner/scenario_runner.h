// Runs one scenario: builds the simulated network on a fresh simulation host, loads the
// module library with the measurement driver (a copy beside the scenario's Kavrel.INI
// when it has one), creates the node layers, runs one measurement from 0 to the end
// time with the scenario's steps, reports everything it observes to a trace listener and
// checks the expectations.
//
// The module is reached only through the host interfaces and its exported entry points
// and function table. Not thread-safe: one run at a time per process, because the module
// keeps process-wide state.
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

// Throws InputError for a scenario the host cannot simulate, ModuleError when the
// module cannot be loaded, and what the trace's writers throw.
RunReport RunScenario(const scenario::Scenario& scenario, const RunOptions& options);

}  // namespace kavrel::runner
