// The "nm" section of a bus: the NM parameters the module reads as database attributes,
// given in the scenario. Values are checked as far as they can be alone; the combination
// with the database (range, identifiers) is the pre-flight check's.
#include <algorithm>

#include "sim/core/units.h"
#include "sim/scenario/nm_parameters.h"
#include "sim/scenario/scenario_sections.h"

namespace kavrel::scenario {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

// A time in whole milliseconds within the parameter's range.
NmSetting ReadTime(const YamlFields& fields, const YAML::Node& node, const std::string& path,
                   const NmParameterInfo& info) {
    const TimeNs time = fields.Time(node, path);
    if (time % kNsPerMs != 0) {
        fields.Fail(node, path,
                    sim::FormatDuration(time) +
                        " is not a whole number of milliseconds (the module "
                        "keeps its times in ms)");
    }
    const std::int64_t whole = time / kNsPerMs;
    const auto ms = static_cast<double>(whole);
    if (ms < info.minimum || ms > info.maximum) {
        const auto minimum = static_cast<std::int64_t>(std::max(info.minimum, 0.0));
        fields.Fail(node, path,
                    std::to_string(whole) + " ms is out of range: the " + std::string(info.label) +
                        " must be " + std::to_string(minimum) + " to 4294967295 ms");
    }
    return NmSetting{ms, LineOf(node)};
}

NmSetting ReadValue(const YamlFields& fields, const YAML::Node& node, const std::string& path,
                    const NmParameterInfo& info) {
    if (info.time) {
        return ReadTime(fields, node, path, info);
    }
    const std::int64_t value = fields.Integer(node, path, static_cast<std::int64_t>(info.minimum),
                                              static_cast<std::int64_t>(info.maximum));
    return NmSetting{static_cast<double>(value), LineOf(node)};
}

// A node named in the section must run NM on this bus.
void CheckNmNode(const YamlFields& fields, const YAML::Node& key, const std::string& path,
                 const Bus& bus) {
    const std::string& name = key.Scalar();
    if (std::find(bus.nmNodes.begin(), bus.nmNodes.end(), name) != bus.nmNodes.end()) {
        return;
    }
    if (bus.database.HasNode(name)) {
        fields.Fail(
            key, path,
            "node '" + name + "' does not run NM on bus " + bus.name + " (it is not in nm_nodes)");
    }
    fields.Fail(key, path, "unknown node '" + name + "' (not in " + bus.databasePath + ")");
}

}  // namespace

NmSettings ReadNmSection(const YamlFields& fields, const YAML::Node& node, const std::string& path,
                         const Bus& bus) {
    NmSettings nm;
    MapFields map(fields, node, path, true);
    nm.line = std::max(map.line(), 1);
    const std::string kNodeIdentifier(kNmNodeIdentifier);
    for (const NmParameterInfo& info : NmParameters()) {
        if (info.busKey.empty() || info.attribute == kNmNodeIdentifier) {
            continue;
        }
        std::optional<YAML::Node> value = map.Get(info.busKey);
        if (!value) {
            continue;
        }
        const NmSetting setting = ReadValue(fields, *value, map.PathOf(info.busKey), info);
        if (info.object == database::AttributeObject::Network) {
            nm.network[std::string(info.attribute)] = setting;
        } else {
            for (const std::string& name : bus.nmNodes) {
                nm.nodes[name][std::string(info.attribute)] = setting;
            }
        }
    }
    if (std::optional<YAML::Node> ids = map.Get("node_ids")) {
        const std::string idsPath = map.PathOf("node_ids");
        const NmParameterInfo& info = *FindNmParameter(kNmNodeIdentifier);
        if (ids->IsScalar() && ids->Scalar() == "auto") {
            // In the order of the bus's NM nodes, from 0.
            nm.autoNodeIds = true;
            for (std::size_t i = 0; i < bus.nmNodes.size(); ++i) {
                nm.nodes[bus.nmNodes[i]][kNodeIdentifier] =
                    NmSetting{static_cast<double>(i), LineOf(*ids)};
            }
        } else {
            if (!ids->IsMap()) {
                fields.Fail(*ids, idsPath,
                            "expected auto or a map of node names to identifiers, such as "
                            "{Gateway: 1, Door: 2}");
            }
            MapFields idMap(fields, *ids, idsPath);
            for (const MapFields::Entry& entry : idMap.entries()) {
                const std::string entryPath = idMap.PathOf(entry.key);
                CheckNmNode(fields, entry.keyNode, entryPath, bus);
                nm.nodes[entry.key][kNodeIdentifier] =
                    ReadValue(fields, entry.value, entryPath, info);
            }
        }
    }
    if (std::optional<YAML::Node> nodes = map.Get("nodes")) {
        MapFields nodeMap(fields, *nodes, map.PathOf("nodes"), true);
        for (const MapFields::Entry& entry : nodeMap.entries()) {
            const std::string nodePath = nodeMap.PathOf(entry.key);
            CheckNmNode(fields, entry.keyNode, nodePath, bus);
            MapFields keys(fields, entry.value, nodePath, true);
            for (const NmParameterInfo& info : NmParameters()) {
                if (info.nodeKey.empty()) {
                    continue;
                }
                if (std::optional<YAML::Node> value = keys.Get(info.nodeKey)) {
                    nm.nodes[entry.key][std::string(info.attribute)] =
                        ReadValue(fields, *value, keys.PathOf(info.nodeKey), info);
                }
            }
            keys.RejectUnknown();
        }
    }
    map.RejectUnknown();
    return nm;
}

}  // namespace kavrel::scenario
