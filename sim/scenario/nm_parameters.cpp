#include "sim/scenario/nm_parameters.h"

#include <array>
#include <string>

#include "common/nm_ini_defaults.h"

namespace kavrel::scenario {

namespace {

using database::AttributeObject;
using Without = NmParameterInfo::Without;

constexpr double kUint32Max = 4294967295.0;

// The module's built-in value of an INI key as a summary states it: "640 ms".
std::string BuiltInTime(NmIniKey key, std::string_view suffix = "") {
    return std::to_string(NmIniDefaultOf(key).builtIn) + " ms" + std::string(suffix);
}

std::string_view IniKey(NmIniKey key) {
    return NmIniDefaultOf(key).key;
}

// The texts of the built-in values, made once from the module's INI defaults table.
struct BuiltInTexts {
    std::string cycle = BuiltInTime(NmIniKey::CycleTime);
    std::string timeout = BuiltInTime(NmIniKey::TimeoutTime);
    std::string waitBusSleep = BuiltInTime(NmIniKey::WaitBusSleepTime);
    std::string repeatMessage = BuiltInTime(NmIniKey::RepeatMessageTime);
    std::string ilSleep = BuiltInTime(NmIniKey::IlSleepTime);
    std::string nodeIlSleep = BuiltInTime(NmIniKey::IlSleepTime, " (or GenNWMSleepTime)");
};

std::array<NmParameterInfo, 11> MakeParameters(const BuiltInTexts& t) {
    return {{
        {"NmAsrBaseAddress", AttributeObject::Network, "base_address", "", "base address",
         Without::Required, "", "", false, 0, kUint32Max},
        {"NmAsrMessageCount", AttributeObject::Network, "message_count", "", "message count",
         Without::Required, "", "", false, 1, 512},
        {"NmAsrNodeIdentifier", AttributeObject::Node, "node_ids", "", "node identifier",
         Without::Required, "", "", false, 0, 511},
        {"NmAsrCanMsgCycleTime", AttributeObject::Network, "cycle_time", "", "cycle time",
         Without::IniDefault, IniKey(NmIniKey::CycleTime), t.cycle, true, 1, kUint32Max},
        {"NmAsrTimeoutTime", AttributeObject::Network, "timeout_time", "", "timeout time",
         Without::IniDefault, IniKey(NmIniKey::TimeoutTime), t.timeout, true, 0, kUint32Max},
        {"NmAsrWaitBusSleepTime", AttributeObject::Network, "wait_bus_sleep_time", "",
         "wait bus sleep time", Without::IniDefault, IniKey(NmIniKey::WaitBusSleepTime),
         t.waitBusSleep, true, 0, kUint32Max},
        {"NmAsrRepeatMessageTime", AttributeObject::Network, "repeat_message_time", "",
         "repeat message time", Without::IniDefault, IniKey(NmIniKey::RepeatMessageTime),
         t.repeatMessage, true, 0, kUint32Max},
        // Negative values (and those of 2^31 or more) mean "computed", as a missing one does.
        {"NmAsrCanMsgCycleOffset", AttributeObject::Node, "", "cycle_offset", "cycle offset",
         Without::Computed, "", "node identifier x cycle time / message count", true, -2147483648.0,
         kUint32Max},
        {"NmAsrCanMsgReducedTime", AttributeObject::Node, "reduced_time", "reduced_time",
         "reduced time", Without::Computed, "", "(node identifier + 128) x cycle time / 256", true,
         0, kUint32Max},
        {"GenNWMSleepTime", AttributeObject::Network, "sleep_time", "", "IL sleep time",
         Without::IniDefault, IniKey(NmIniKey::IlSleepTime), t.ilSleep, true, 0, kUint32Max},
        {"GenNodSleepTime", AttributeObject::Node, "", "sleep_time", "node IL sleep time",
         Without::IniDefault, IniKey(NmIniKey::IlSleepTime), t.nodeIlSleep, true, 0, kUint32Max},
    }};
}

const std::array<NmParameterInfo, 11>& Parameters() {
    static const BuiltInTexts texts;
    static const std::array<NmParameterInfo, 11> parameters = MakeParameters(texts);
    return parameters;
}

}  // namespace

std::span<const NmParameterInfo> NmParameters() {
    return Parameters();
}

const NmParameterInfo* FindNmParameter(std::string_view attribute) {
    for (const NmParameterInfo& info : Parameters()) {
        if (info.attribute == attribute) {
            return &info;
        }
    }
    return nullptr;
}

}  // namespace kavrel::scenario
