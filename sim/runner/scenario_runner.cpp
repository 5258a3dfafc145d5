#include "sim/runner/scenario_runner.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "sim/runner/expectation_tracker.h"
#include "sim/runner/node_scripts.h"
#include "sim/runner/run_network.h"
#include "sim/runner/run_taps.h"
#include "sim/runner/scenario_timeline.h"
#include "sim/runner/script_caller.h"
#include "sim/scenario/units.h"
#include "sim/simhost/measurement_driver.h"

namespace kavrel::runner {

namespace {

using sim::SimTime;

constexpr std::int64_t kMinSliceNs = 1'000'000;
constexpr std::int64_t kSlices = 100;

class NoTrace final : public output::TraceListener {};

output::RunInfo RunInfoOf(const scenario::Scenario& scenario, std::int64_t endNs) {
    output::RunInfo info;
    info.title = scenario.name;
    for (const scenario::Bus& bus : scenario.buses) {
        info.buses.push_back(output::BusInfo{bus.name, bus.bitRate});
    }
    for (const scenario::NodeSetup& node : scenario.nodes) {
        info.nodes.push_back(output::NodeInfo{node.name, node.bus});
    }
    info.plannedEndNs = endNs;
    return info;
}

void NoteFailures(const char* step, const std::vector<sim::NodeResult>& results,
                  std::vector<std::string>& problems) {
    for (const sim::NodeResult& r : results) {
        if (r.result != 0) {
            problems.push_back(r.node + ": " + step + " returned " + std::to_string(r.result));
        }
    }
}

// The host's own interaction layers run from the start of the measurement, as a host's
// do; NM stops them before bus sleep and starts them again in network mode. (The
// module's first network request at measurement start leaves the IL alone for that
// reason.) These starts are the host's, not the module's, so they are not traced.
void StartInteractionLayers(const RunNetwork& network, RunTaps& taps) {
    taps.ListenToIlCalls(false);
    for (sim::SimNode* node : network.nodes) {
        if (sim::IlService* il = node->Il()) {
            il->IlStart();
        }
    }
    taps.ListenToIlCalls(true);
}

}  // namespace

RunReport RunScenario(const scenario::Scenario& scenario, const RunOptions& options) {
    const auto wallStart = std::chrono::steady_clock::now();
    const std::int64_t endNs = options.untilNs.value_or(scenario.end);
    NoTrace noTrace;
    output::TraceListener& trace = options.trace != nullptr ? *options.trace : noTrace;

    RunReport report;
    report.title = scenario.name;
    report.scenarioFile = scenario.source;
    report.modulePath = options.modulePath.string();
    report.plannedEndNs = endNs;

    sim::SimHost host;
    const RunNetwork network = BuildNetwork(host, scenario, options.checkNetwork);
    report.warnings = network.warnings;
    report.nmSources = network.nmSources;
    ExpectationTracker expectations(scenario);
    StagedModule staged(options.modulePath, scenario.ini);
    sim::MeasurementDriver driver(host);
    ScriptCaller caller(host, driver, trace, report.problems);
    NodeScripts scripts(host, caller, trace);
    for (std::size_t n = 0; n < network.nodes.size(); ++n) {
        scripts.Define(static_cast<int>(n), *network.nodes[n], scenario.nodes[n]);
    }

    std::string error;
    if (!driver.Load(staged.Path().string(), &error)) {
        // The reason names the file loaded; a staged copy is named as the user gave it.
        const std::string loaded = staged.Path().string();
        for (std::size_t at = error.find(loaded);
             !staged.Directory().empty() && at != std::string::npos;
             at = error.find(loaded, at + 1)) {
            error.replace(at, loaded.size(), options.modulePath.string());
        }
        throw ModuleError(error);
    }
    report.moduleVersion = driver.VersionText();
    // The trace begins once the module is there, so that a run that cannot start writes
    // nothing; lines the module wrote while loading are kept by the host and replayed.
    trace.Begin(RunInfoOf(scenario, endNs));
    RunTaps taps(host, network, trace, expectations);
    driver.CreateNodeLayers();
    for (const sim::NodeLayerRecord& record : driver.NodeLayers()) {
        if (record.layer == nullptr) {
            report.problems.push_back(record.node->Name() + ": the module created no node layer (" +
                                      std::to_string(record.createResult) + ")");
        }
    }

    const sim::MeasurementResult begun = driver.BeginMeasurement();
    if (begun.moduleInit != 0) {
        report.problems.push_back("the module's InitMeasurement returned " +
                                  std::to_string(begun.moduleInit));
    }
    NoteFailures("InitMeasurement", begun.init, report.problems);
    NoteFailures("StartMeasurement", begun.start, report.problems);
    StartInteractionLayers(network, taps);
    ScenarioTimeline timeline(host, scenario, network, caller, expectations, report.problems);
    timeline.Schedule();

    const std::int64_t slice = std::max(kMinSliceNs, endNs / kSlices);
    for (std::int64_t t = 0; t < endNs && host.AbortCount() == 0;) {
        t += std::min(slice, endNs - t);
        report.events += driver.Run(SimTime::Ns(t));
        if (options.progress) {
            options.progress(host.Now().ToNs(), endNs);
        }
    }
    report.aborted = host.AbortCount() > 0;
    report.endNs = host.Now().ToNs();
    if (report.aborted) {
        report.problems.push_back("the module aborted the measurement at " +
                                  scenario::FormatDuration(report.endNs));
    }

    std::vector<int> finalStates;
    for (std::size_t n = 0; n < network.nodes.size(); ++n) {
        finalStates.push_back(caller.ReadState(*network.nodes[n]));
        report.nodes.push_back(
            NodeSummary{scenario.nodes[n].name,
                        scenario.buses[static_cast<std::size_t>(scenario.nodes[n].bus)].name,
                        finalStates.back()});
    }
    expectations.RecordFinalStates(finalStates);
    for (std::size_t b = 0; b < network.buses.size(); ++b) {
        const sim::CanBus& bus = *network.buses[b];
        report.buses.push_back(
            BusSummary{bus.Name(), bus.BitRate(), taps.Frames(static_cast<int>(b)),
                       taps.NmFrames(static_cast<int>(b)), bus.Load(host.Now())});
    }
    report.expectations = expectations.Results(
        report.endNs, !report.aborted && report.endNs >= scenario.end, report.aborted);

    driver.EndMeasurement();
    driver.Unload();
    trace.Finish(report.endNs);
    report.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return report;
}

}  // namespace kavrel::runner
