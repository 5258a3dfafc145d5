// The simulated network of a scenario: one host bus per scenario bus, one host node per
// node that runs the module (and only those: the module creates a node layer for every
// node of the host), the databases' attributes in the host's attribute store, and the
// nodes' interaction layers with their application frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/runner/nm_configuration.h"
#include "sim/runner/run_report.h"
#include "sim/scenario/scenario.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::runner {

struct RunNetwork {
    std::vector<sim::CanBus*> buses;   // by scenario bus index
    std::vector<NmRange> nmRanges;     // by scenario bus index
    std::vector<sim::SimNode*> nodes;  // by scenario node index
    // The readers' and the pre-flight check's warnings, and per bus with NM nodes where
    // each NM parameter comes from: for the run's report.
    std::vector<std::string> warnings;
    std::vector<BusNmSources> nmSources;
};

// The application frames of node: the database messages it sends with a cycle time
// (GenMsgCycleTime from 0.1 ms) that fit a classical CAN frame, the bus's NM messages
// excluded.
std::vector<scenario::IlFrame> DatabaseIlFrames(const database::NetworkDatabase& database,
                                                const std::string& node, const NmRange& nm);

// Builds the network into host, which must be empty: the databases' attributes and the
// scenario's NM values in the host's attribute store, the buses, the nodes and their
// interaction layers. Checks the scenario first (CheckBeforeRun; with check false its
// problems are let through to the module) and throws PreflightError with its problems, or
// InputError (naming the scenario file) for a node name used on two buses: host nodes are
// found by name.
RunNetwork BuildNetwork(sim::SimHost& host, const scenario::Scenario& scenario, bool check = true);

}  // namespace kavrel::runner
