#include "sim/database/used_attributes.h"

#include <array>

namespace kavrel::database {

namespace {

using enum AttributeObject;
using enum AttributeReader;

constexpr std::array<UsedAttribute, 14> kUsed = {{
    {"NmAsrBaseAddress", Network, Module, true, true},
    {"NmAsrMessageCount", Network, Module, true, true},
    {"NmAsrNodeIdentifier", Node, Module, true, true},
    {"NmAsrCanMsgCycleTime", Network, Module, true, true},
    {"NmAsrTimeoutTime", Network, Module, true, true},
    {"NmAsrWaitBusSleepTime", Network, Module, true, true},
    {"NmAsrRepeatMessageTime", Network, Module, true, true},
    {"NmAsrCanMsgCycleOffset", Node, Module, true, true},
    {"NmAsrCanMsgReducedTime", Node, Module, true, true},
    {"GenNWMSleepTime", Network, Module, true, true},
    {"GenNodSleepTime", Node, Module, true, true},
    {"GenMsgCycleTime", Message, Simulator, true, true},
    {"Baudrate", Network, Simulator, true, false},
    {"DBName", Network, Simulator, false, false},
}};

}  // namespace

std::span<const UsedAttribute> UsedAttributes() {
    return kUsed;
}

const UsedAttribute* FindUsedAttribute(std::string_view name) {
    for (const UsedAttribute& used : kUsed) {
        if (used.name == name) {
            return &used;
        }
    }
    return nullptr;
}

}  // namespace kavrel::database
