#include "sim/scenario/nm_parameters.h"

#include <array>

namespace kavrel::scenario {

namespace {

using database::AttributeObject;
using Without = NmParameterInfo::Without;

constexpr double kUint32Max = 4294967295.0;

constexpr std::array<NmParameterInfo, 11> kParameters = {{
    {"NmAsrBaseAddress", AttributeObject::Network, "base_address", "", "base address",
     Without::Required, "", "", false, 0, kUint32Max},
    {"NmAsrMessageCount", AttributeObject::Network, "message_count", "", "message count",
     Without::Required, "", "", false, 1, 512},
    {"NmAsrNodeIdentifier", AttributeObject::Node, "node_ids", "", "node identifier",
     Without::Required, "", "", false, 0, 511},
    {"NmAsrCanMsgCycleTime", AttributeObject::Network, "cycle_time", "", "cycle time",
     Without::IniDefault, "CANNM_MSG_CYCLE_TIME", "640 ms", true, 1, kUint32Max},
    {"NmAsrTimeoutTime", AttributeObject::Network, "timeout_time", "", "timeout time",
     Without::IniDefault, "NM_TIMEOUT_TIME", "2000 ms", true, 0, kUint32Max},
    {"NmAsrWaitBusSleepTime", AttributeObject::Network, "wait_bus_sleep_time", "",
     "wait bus sleep time", Without::IniDefault, "NM_WAIT_BUS_SLEEP_TIME", "1500 ms", true, 0,
     kUint32Max},
    {"NmAsrRepeatMessageTime", AttributeObject::Network, "repeat_message_time", "",
     "repeat message time", Without::IniDefault, "NM_REPEAT_MESSAGE_TIME", "3200 ms", true, 0,
     kUint32Max},
    // Negative values (and those of 2^31 or more) mean "computed", as a missing one does.
    {"NmAsrCanMsgCycleOffset", AttributeObject::Node, "", "cycle_offset", "cycle offset",
     Without::Computed, "", "node identifier x cycle time / message count", true, -2147483648.0,
     kUint32Max},
    {"NmAsrCanMsgReducedTime", AttributeObject::Node, "reduced_time", "reduced_time",
     "reduced time", Without::Computed, "", "(node identifier + 128) x cycle time / 256", true, 0,
     kUint32Max},
    {"GenNWMSleepTime", AttributeObject::Network, "sleep_time", "", "IL sleep time",
     Without::IniDefault, "T_SLEEPTIME", "4000 ms", true, 0, kUint32Max},
    {"GenNodSleepTime", AttributeObject::Node, "", "sleep_time", "node IL sleep time",
     Without::IniDefault, "T_SLEEPTIME", "4000 ms (or GenNWMSleepTime)", true, 0, kUint32Max},
}};

}  // namespace

std::span<const NmParameterInfo> NmParameters() {
    return kParameters;
}

const NmParameterInfo* FindNmParameter(std::string_view attribute) {
    for (const NmParameterInfo& info : kParameters) {
        if (info.attribute == attribute) {
            return &info;
        }
    }
    return nullptr;
}

}  // namespace kavrel::scenario
