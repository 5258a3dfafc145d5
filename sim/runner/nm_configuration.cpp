#include "sim/runner/nm_configuration.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "common/ini_text.h"
#include "common/nm_ini_defaults.h"
#include "sim/scenario/nm_parameters.h"

namespace kavrel::runner {

namespace {

using database::AttributeObject;
using scenario::NmParameterInfo;
using Without = NmParameterInfo::Without;

// The TIMER keys of the NM parameter table that the module takes from INI text rather
// than its built-in values: present with a value in the first TIMER section, by the
// module's INI rules (common/ini_text.h).
std::set<std::string> IniTimerKeys(const std::optional<std::string>& ini) {
    std::set<std::string> keys;
    if (!ini) {
        return keys;
    }
    for (const NmParameterInfo& info : scenario::NmParameters()) {
        if (info.without == Without::IniDefault &&
            IniTextHasValue(*ini, kNmIniSectionTimer, info.iniKey)) {
            keys.insert(std::string(info.iniKey));
        }
    }
    return keys;
}

std::string Where(const std::string& file, int line) {
    return line > 0 ? file + ":" + std::to_string(line) : file;
}

NmValue FromDatabase(const database::NetworkDatabase& db, const database::AttributeValue* value) {
    if (value == nullptr || value->type == database::AttributeType::String) {
        return {};  // the store holds numbers only
    }
    return NmValue{value->number, NmSource::Database, Where(db.source, value->line)};
}

NmValue Resolve(const NmParameterInfo& info, const NmValue& fromDatabase,
                const scenario::NmSettingMap* fromScenario, const std::string& scenarioFile,
                bool autoIds, const std::set<std::string>& iniKeys) {
    if (fromScenario != nullptr) {
        if (auto it = fromScenario->find(info.attribute); it != fromScenario->end()) {
            const bool isAuto = autoIds && info.attribute == scenario::kNmNodeIdentifier;
            return NmValue{it->second.value, isAuto ? NmSource::ScenarioAuto : NmSource::Scenario,
                           Where(scenarioFile, it->second.line)};
        }
    }
    if (fromDatabase.source == NmSource::Database) {
        return fromDatabase;
    }
    switch (info.without) {
        case Without::Required:
            return NmValue{std::nullopt, NmSource::Missing, ""};
        case Without::IniDefault:
            return NmValue{
                std::nullopt,
                iniKeys.count(std::string(info.iniKey)) > 0 ? NmSource::Ini : NmSource::BuiltIn,
                ""};
        case Without::Computed:
            break;
    }
    return NmValue{std::nullopt, NmSource::Computed, ""};
}

// A default the module takes from Kavrel.INI gets the value it will read there; a key
// with an empty value gives the built-in one.
NmValue WithIniValue(const NmParameterInfo& info, NmValue value,
                     const std::optional<std::string>& ini) {
    if (value.source == NmSource::Ini && ini) {
        const std::optional<std::string_view> text =
            FindIniValue(*ini, kNmIniSectionTimer, info.iniKey);
        if (text && !text->empty()) {
            value.value = ParseIniInteger(*text);
        } else {
            value.source = NmSource::BuiltIn;
        }
    }
    return value;
}

const char* SourceName(NmSource source) {
    switch (source) {
        case NmSource::Database:
            return "database";
        case NmSource::Scenario:
            return "scenario";
        case NmSource::ScenarioAuto:
            return "scenario, auto";
        case NmSource::Ini:
            return "Kavrel.INI";
        case NmSource::BuiltIn:
            return "built-in";
        case NmSource::Computed:
            return "computed";
        case NmSource::Missing:
            return "missing";
    }
    return "?";
}

std::string ValueText(const NmParameterInfo& info, double value) {
    char buffer[48];
    if (info.attribute == scenario::kNmBaseAddress && value >= 0 && value <= 4294967295.0 &&
        value == std::trunc(value)) {
        std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(value));
    } else {
        std::snprintf(buffer, sizeof buffer, "%.15g%s", value, info.time ? " ms" : "");
    }
    return buffer;
}

std::string Plural(std::string_view label) {
    return std::string(label) + (label.back() == 's' ? "" : "s");
}

const NmValue kMissing{};

}  // namespace

const NmValue& BusNmConfiguration::Network(std::string_view attribute) const {
    auto it = network.find(attribute);
    return it == network.end() ? kMissing : it->second;
}

BusNmConfiguration ResolveNmConfiguration(const scenario::Scenario& s, std::size_t busIndex) {
    const scenario::Bus& bus = s.buses[busIndex];
    const database::NetworkDatabase& db = bus.database;
    const std::set<std::string> iniKeys = IniTimerKeys(s.ini);
    BusNmConfiguration configuration;
    for (const NmParameterInfo& info : scenario::NmParameters()) {
        if (info.object == AttributeObject::Network) {
            configuration.network[std::string(info.attribute)] = WithIniValue(
                info,
                Resolve(info, FromDatabase(db, db.FindNetworkAttribute(info.attribute)),
                        &bus.nm.network, s.source, false, iniKeys),
                s.ini);
        }
    }
    for (const std::string& node : bus.nmNodes) {
        NodeNmConfiguration entry;
        entry.node = node;
        const auto given = bus.nm.nodes.find(node);
        const scenario::NmSettingMap* fromScenario =
            given == bus.nm.nodes.end() ? nullptr : &given->second;
        for (const NmParameterInfo& info : scenario::NmParameters()) {
            if (info.object == AttributeObject::Node) {
                entry.attributes[std::string(info.attribute)] = WithIniValue(
                    info,
                    Resolve(info, FromDatabase(db, db.FindNodeAttribute(node, info.attribute)),
                            fromScenario, s.source, bus.nm.autoNodeIds, iniKeys),
                    s.ini);
            }
        }
        configuration.nodes.push_back(std::move(entry));
    }
    return configuration;
}

NmRange NmRangeOf(const BusNmConfiguration& configuration) {
    const std::optional<double> base = configuration.Network(scenario::kNmBaseAddress).value;
    const std::optional<double> count = configuration.Network(scenario::kNmMessageCount).value;
    // Checked before any conversion: a double outside the target type's range would be
    // undefined behaviour to convert.
    if (!base || !count || !(*base >= 0 && *base <= 4294967295.0) || !(*count >= 1) ||
        !(*count <= 512)) {
        return {};
    }
    const auto raw = static_cast<std::uint32_t>(*base);
    NmRange range;
    range.extended = (raw & 0x80000000u) != 0;
    range.first = raw & 0x7FFFFFFFu;
    const std::uint32_t last = range.first + static_cast<std::uint32_t>(*count) - 1;
    if (last > (range.extended ? 0x1FFFFFFFu : 0x7FFu)) {
        return {};
    }
    range.end = last + 1;
    return range;
}

std::vector<std::string> DescribeNmSources(const BusNmConfiguration& configuration) {
    std::vector<std::string> items;
    for (const NmParameterInfo& info : scenario::NmParameters()) {
        if (info.object == AttributeObject::Network) {
            const NmValue& value = configuration.Network(info.attribute);
            std::string item(info.label);
            if (value.value) {
                item += " " + ValueText(info, *value.value);
            } else if (value.source == NmSource::BuiltIn) {
                item += " " + std::string(info.builtIn);
            }
            items.push_back(item + " (" + SourceName(value.source) + ")");
            continue;
        }
        // Node attributes: how many nodes take theirs from where.
        std::map<NmSource, int> sources;
        for (const NodeNmConfiguration& node : configuration.nodes) {
            const NmSource source = node.attributes.at(std::string(info.attribute)).source;
            // A node without its own sleep time takes the bus's: nothing to say.
            if (info.attribute == "GenNodSleepTime" && source != NmSource::Database &&
                source != NmSource::Scenario) {
                continue;
            }
            sources[source]++;
        }
        if (sources.empty()) {
            continue;
        }
        std::string item = Plural(info.label) + " (";
        if (sources.size() == 1) {
            const int count = sources.begin()->second;
            if (static_cast<std::size_t>(count) < configuration.nodes.size()) {
                item += std::to_string(count) + (count == 1 ? " node, " : " nodes, ");
            }
            item += SourceName(sources.begin()->first);
        } else {
            bool first = true;
            for (const auto& [source, count] : sources) {
                item += (first ? "" : ", ") + std::to_string(count) + " " + SourceName(source);
                first = false;
            }
        }
        items.push_back(item + ")");
    }
    return items;
}

}  // namespace kavrel::runner
