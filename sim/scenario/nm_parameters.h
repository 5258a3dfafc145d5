// The NM parameters of a node as the module reads them from database attributes, with
// the scenario keys that can supply them instead (the "nm" section of a bus), what the
// module does without a value, and the values the simulation accepts.
#pragma once

#include <span>
#include <string_view>

#include "sim/database/network_database.h"

namespace kavrel::scenario {

struct NmParameterInfo {
    std::string_view attribute;        // as the module asks for it: NmAsrCanMsgCycleTime
    database::AttributeObject object;  // Network or Node
    // Keys of the "nm" section: busKey stands at the bus level (for a node attribute it
    // applies to every NM node of the bus), nodeKey under nm.nodes.NAME; empty when none.
    std::string_view busKey;
    std::string_view nodeKey;
    std::string_view label;  // for summaries: "cycle time"
    // Without a value: required (the module refuses the node), the Kavrel.INI key whose
    // default applies (section TIMER), or a value the module computes.
    enum class Without { Required, IniDefault, Computed };
    Without without;
    // TIMER key for IniDefault and the module's own value without it (both from the
    // module's INI defaults table, common/nm_ini_defaults.h), or how it computes one.
    std::string_view iniKey;
    std::string_view builtIn;
    bool time;  // milliseconds; a scenario writes a time with a unit
    // The values the simulation accepts (the module keeps 32 bits). Time values outside
    // it would wrap; the NM range and node identifiers have further checks.
    double minimum;
    double maximum;
};

// In the order the module reads them; GenNWMSleepTime and GenNodSleepTime last.
std::span<const NmParameterInfo> NmParameters();
const NmParameterInfo* FindNmParameter(std::string_view attribute);

inline constexpr std::string_view kNmBaseAddress = "NmAsrBaseAddress";
inline constexpr std::string_view kNmMessageCount = "NmAsrMessageCount";
inline constexpr std::string_view kNmNodeIdentifier = "NmAsrNodeIdentifier";
inline constexpr std::string_view kNmCycleTime = "NmAsrCanMsgCycleTime";

}  // namespace kavrel::scenario
