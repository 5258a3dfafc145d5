// The module's version text and every attribute, INI section and INI key name it uses,
// kept together in one constant table in a fixed order.
#pragma once

#include <cstddef>

#include "kavrel_version.h"

enum class ModuleText : std::size_t {
    Version,
    NmAsrBaseAddress,
    NmAsrNodeIdentifier,
    NmAsrMessageCount,
    NmAsrRepeatMessageTime,
    NmAsrTimeoutTime,
    NmAsrWaitBusSleepTime,
    NmAsrCanMsgCycleTime,
    NmAsrCanMsgCycleOffset,
    NmAsrCanMsgReducedTime,
    SectionTimer,
    CanNmMsgCycleTime,
    NmTimeoutTime,
    NmWaitBusSleepTime,
    NmRemoteSleepIndTime,
    NmRepeatMessageTime,
    GenNodSleepTime,
    GenNWMSleepTime,
    TSleepTime,
    SectionFeatures,
    NmBusLoadReductionEnabled,
    NmImmediateRestartEnabled,
    NmPduLength,
    NmPduNidPosition,
    NmPduCbvPosition,
    Count
};

inline constexpr const char* kModuleTexts[] = {
    "Kavrel (Version " KAVREL_VERSION ")",
    "NmAsrBaseAddress",
    "NmAsrNodeIdentifier",
    "NmAsrMessageCount",
    "NmAsrRepeatMessageTime",
    "NmAsrTimeoutTime",
    "NmAsrWaitBusSleepTime",
    "NmAsrCanMsgCycleTime",
    "NmAsrCanMsgCycleOffset",
    "NmAsrCanMsgReducedTime",
    "TIMER",
    "CANNM_MSG_CYCLE_TIME",
    "NM_TIMEOUT_TIME",
    "NM_WAIT_BUS_SLEEP_TIME",
    "NM_REMOTE_SLEEP_IND_TIME",
    "NM_REPEAT_MESSAGE_TIME",
    "GenNodSleepTime",
    "GenNWMSleepTime",
    "T_SLEEPTIME",
    "FEATURES",
    "NM_BUS_LOAD_REDUCTION_ENABLED",
    "NM_IMMEDIATE_RESTART_ENABLED",
    "NM_PDU_LENGTH",
    "NM_PDU_NID_POSITION",
    "NM_PDU_CBV_POSITION",
};
static_assert(sizeof(kModuleTexts) / sizeof(kModuleTexts[0]) ==
              static_cast<std::size_t>(ModuleText::Count));

// The zero-terminated text of id; constant for the lifetime of the library.
constexpr const char* ModuleTextOf(ModuleText id) {
    return kModuleTexts[static_cast<std::size_t>(id)];
}
