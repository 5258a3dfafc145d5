// The module's version text and every attribute, INI section and INI key name it uses,
// kept together in one constant table in a fixed order. The version text and the INI
// names are those the simulator states too (common/).
#pragma once

#include <cstddef>

#include "common/nm_ini_defaults.h"
#include "common/version_text.h"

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
    kKavrelVersionText,
    "NmAsrBaseAddress",
    "NmAsrNodeIdentifier",
    "NmAsrMessageCount",
    "NmAsrRepeatMessageTime",
    "NmAsrTimeoutTime",
    "NmAsrWaitBusSleepTime",
    "NmAsrCanMsgCycleTime",
    "NmAsrCanMsgCycleOffset",
    "NmAsrCanMsgReducedTime",
    kNmIniSectionTimer,
    NmIniDefaultOf(NmIniKey::CycleTime).key,
    NmIniDefaultOf(NmIniKey::TimeoutTime).key,
    NmIniDefaultOf(NmIniKey::WaitBusSleepTime).key,
    NmIniDefaultOf(NmIniKey::RemoteSleepIndTime).key,
    NmIniDefaultOf(NmIniKey::RepeatMessageTime).key,
    "GenNodSleepTime",
    "GenNWMSleepTime",
    NmIniDefaultOf(NmIniKey::IlSleepTime).key,
    kNmIniSectionFeatures,
    NmIniDefaultOf(NmIniKey::BusLoadReductionEnabled).key,
    NmIniDefaultOf(NmIniKey::ImmediateRestartEnabled).key,
    NmIniDefaultOf(NmIniKey::PduLength).key,
    NmIniDefaultOf(NmIniKey::PduNidPosition).key,
    NmIniDefaultOf(NmIniKey::PduCbvPosition).key,
};
static_assert(sizeof(kModuleTexts) / sizeof(kModuleTexts[0]) ==
              static_cast<std::size_t>(ModuleText::Count));

// The zero-terminated text of id; constant for the lifetime of the library.
constexpr const char* ModuleTextOf(ModuleText id) {
    return kModuleTexts[static_cast<std::size_t>(id)];
}
