// The NM configuration of a bus as the module will read it from the host's attribute
// store: for every NM parameter of the network and of each NM node, its value and where it
// comes from (the scenario's nm section wins over the database; without either, the
// module takes its Kavrel.INI default, its built-in value or a computed one). The runner
// puts the values into the store; the pre-flight check and the summary read them here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/scenario/scenario.h"

namespace kavrel::runner {

enum class NmSource { Database, Scenario, ScenarioAuto, Ini, BuiltIn, Computed, Missing };

struct NmValue {
    // From the database, the scenario or Kavrel.INI (as the module reads it); empty for a
    // built-in, computed or missing value.
    std::optional<double> value;
    NmSource source = NmSource::Missing;
    std::string where;  // "file:line" of a database or scenario value, else empty
};

using NmValues = std::map<std::string, NmValue, std::less<>>;  // attribute -> value

struct NodeNmConfiguration {
    std::string node;
    NmValues attributes;  // the node attributes of the NM parameter table
};

struct BusNmConfiguration {
    NmValues network;                        // the network attributes of the table
    std::vector<NodeNmConfiguration> nodes;  // in the order of the bus's nm_nodes

    const NmValue& Network(std::string_view attribute) const;
};

// Resolves bus (an index into scenario.buses); the scenario's ini text tells which TIMER
// defaults the module takes from Kavrel.INI.
BusNmConfiguration ResolveNmConfiguration(const scenario::Scenario& scenario, std::size_t bus);

// The NM identifiers of a bus: first <= id < end, standard or extended (bit 31 of the base
// address); empty when the configuration gives no usable range.
struct NmRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    bool extended = false;
    bool Contains(std::uint32_t id, bool isExtended) const {
        return isExtended == extended && id >= first && id < end;
    }
};
NmRange NmRangeOf(const BusNmConfiguration& configuration);

// Summary items for a bus, "cycle time 640 ms (database)", in the table's order.
std::vector<std::string> DescribeNmSources(const BusNmConfiguration& configuration);

}  // namespace kavrel::runner
