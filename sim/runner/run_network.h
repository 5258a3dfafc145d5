// The simulated network of a scenario: one host bus per scenario bus, one host node per
// node that runs the module (and only those: the module creates a node layer for every
// node of the host), the databases' attributes in the host's attribute store, and the
// nodes' interaction layers with their application frames.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/scenario/scenario.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::runner {

// The NM identifiers of a bus: standard identifiers first <= id < end (empty when the
// database defines no NM range).
struct NmRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    bool Contains(std::uint32_t id, bool extended) const {
        return !extended && id >= first && id < end;
    }
};

struct RunNetwork {
    std::vector<sim::CanBus*> buses;   // by scenario bus index
    std::vector<NmRange> nmRanges;     // by scenario bus index
    std::vector<sim::SimNode*> nodes;  // by scenario node index
};

// The NM range from the network attributes NmAsrBaseAddress and NmAsrMessageCount.
NmRange NmRangeOf(const database::NetworkDatabase& database);

// The application frames of node: the database messages it sends with a cycle time
// (GenMsgCycleTime above 0) that fit a classical CAN frame, NM messages excluded.
std::vector<scenario::IlFrame> DatabaseIlFrames(const database::NetworkDatabase& database,
                                                const std::string& node);

// Builds the network into host, which must be empty. Throws InputError (naming the
// scenario file) for a node name used on two buses: host nodes are found by name.
RunNetwork BuildNetwork(sim::SimHost& host, const scenario::Scenario& scenario);

}  // namespace kavrel::runner
