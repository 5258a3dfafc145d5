#include "sim/runner/run_network.h"

#include <cmath>
#include <map>
#include <string>

#include "sim/core/input_error.h"
#include "sim/runner/database_cycle_time.h"
#include "sim/runner/preflight_check.h"

namespace kavrel::runner {

namespace {

constexpr double kNsPerMs = 1e6;

bool IsNumeric(const database::AttributeValue& value) {
    return value.type != database::AttributeType::String;
}

// The host's attribute store holds numbers: numeric and enum values go in (an enum as
// its index), text values stay out.
void CopyAttributes(sim::AttributeStore& store, const std::string& network,
                    const database::NetworkDatabase& database) {
    store.AddNetwork(network);
    for (const auto& [name, value] : database.networkAttributes) {
        if (IsNumeric(value)) {
            store.SetNetworkAttribute(network, name, value.number);
        }
    }
    for (const std::string& node : database.nodes) {
        store.DeclareNode(network, node);
    }
    for (const auto& [node, attributes] : database.nodeAttributes) {
        for (const auto& [name, value] : attributes) {
            if (IsNumeric(value)) {
                store.SetNodeAttribute(network, node, name, value.number);
            }
        }
    }
}

// What the scenario's nm section gives wins over the database's values.
void ApplyScenarioNm(sim::AttributeStore& store, const scenario::Bus& bus) {
    for (const auto& [name, setting] : bus.nm.network) {
        store.SetNetworkAttribute(bus.name, name, setting.value);
    }
    for (const auto& [node, attributes] : bus.nm.nodes) {
        for (const auto& [name, setting] : attributes) {
            store.SetNodeAttribute(bus.name, node, name, setting.value);
        }
    }
}

void CheckUniqueNodeNames(const scenario::Scenario& scenario) {
    std::map<std::string, const scenario::NodeSetup*> seen;
    for (const scenario::NodeSetup& node : scenario.nodes) {
        auto [it, added] = seen.emplace(node.name, &node);
        if (added) {
            continue;
        }
        const scenario::Bus& first = scenario.buses[static_cast<std::size_t>(it->second->bus)];
        const scenario::Bus& second = scenario.buses[static_cast<std::size_t>(node.bus)];
        throw InputError(scenario.source, second.line,
                         "buses[" + std::to_string(node.bus) + "]: node " + node.name +
                             " runs NM on buses " + first.name + " and " + second.name +
                             "; the simulation needs node names that are unique across buses "
                             "(list it in nm_nodes of one bus only)");
    }
}

}  // namespace

std::vector<scenario::IlFrame> DatabaseIlFrames(const database::NetworkDatabase& database,
                                                const std::string& node, const NmRange& nm) {
    std::vector<scenario::IlFrame> frames;
    for (const database::Message& message : database.messages) {
        if (message.sender != node || message.dlc > 8 ||
            nm.Contains(message.id, message.extended)) {
            continue;
        }
        const DatabaseCycleTime cycle = CycleTimeOf(message);
        if (cycle.kind != CycleTimeKind::Cyclic) {
            continue;
        }
        // The reader keeps only identifiers that fit their format; the length is at most 8.
        const std::array<std::uint8_t, 8> zeros{};
        const std::optional<sim::CanFrame> can = sim::CanFrame::FromParts(
            message.id, message.extended, static_cast<std::uint8_t>(message.dlc), zeros.data());
        if (!can) {
            continue;
        }
        scenario::IlFrame frame;
        frame.can = *can;
        frame.cycle = std::llround(cycle.ms * kNsPerMs);
        frame.line = message.line;
        frames.push_back(frame);
    }
    return frames;
}

RunNetwork BuildNetwork(sim::SimHost& host, const scenario::Scenario& scenario, bool check) {
    CheckUniqueNodeNames(scenario);
    PreflightResult checked = CheckBeforeRun(scenario);
    if (check && !checked.problems.empty()) {
        throw PreflightError(std::move(checked.problems));
    }
    RunNetwork network;
    network.warnings = scenario.warnings;
    network.warnings.insert(network.warnings.end(), checked.warnings.begin(),
                            checked.warnings.end());
    for (std::size_t b = 0; b < scenario.buses.size(); ++b) {
        const scenario::Bus& bus = scenario.buses[b];
        network.buses.push_back(&host.AddBus(bus.name, bus.bitRate));
        network.nmRanges.push_back(NmRangeOf(checked.configurations[b]));
        CopyAttributes(host.Attributes(), bus.name, bus.database);
        ApplyScenarioNm(host.Attributes(), bus);
        if (!bus.nmNodes.empty()) {
            network.nmSources.push_back(
                BusNmSources{bus.name, DescribeNmSources(checked.configurations[b])});
        }
    }
    for (const scenario::NodeSetup& setup : scenario.nodes) {
        const scenario::Bus& bus = scenario.buses[static_cast<std::size_t>(setup.bus)];
        sim::NodeOptions options;
        options.withIl = setup.il.has_value();
        options.ilActive = setup.il ? setup.il->activeAtStart : true;
        sim::SimNode& node = host.AddNode(setup.name, bus.name, options);
        if (setup.il) {
            const std::vector<scenario::IlFrame> frames =
                setup.il->framesFromDatabase
                    ? DatabaseIlFrames(bus.database, setup.name,
                                       network.nmRanges[static_cast<std::size_t>(setup.bus)])
                    : setup.il->frames;
            for (const scenario::IlFrame& frame : frames) {
                node.Il()->AddPeriodicFrame(sim::IlPeriodicFrame{
                    frame.can, sim::SimTime::Ns(frame.cycle), sim::SimTime::Ns(frame.offset)});
            }
        }
        network.nodes.push_back(&node);
    }
    return network;
}

}  // namespace kavrel::runner
