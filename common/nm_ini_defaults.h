// The NM defaults the module reads from its Kavrel.INI: for each the section, the key and
// the built-in value that applies when the file, the section or the key is missing. The
// module's INI defaults reader and the simulator's NM parameter table both read them here,
// so that the simulator describes exactly the values the module takes.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char kNmIniSectionTimer[] = "TIMER";
inline constexpr const char kNmIniSectionFeatures[] = "FEATURES";

struct NmIniDefault {
    const char* section;
    const char* key;
    std::int32_t builtIn;
};

// The keys in the order the module reads them at each measurement init.
enum class NmIniKey : std::size_t {
    CycleTime,
    TimeoutTime,
    WaitBusSleepTime,
    RemoteSleepIndTime,
    RepeatMessageTime,
    BusLoadReductionEnabled,
    ImmediateRestartEnabled,
    PduLength,
    PduNidPosition,
    PduCbvPosition,
    IlSleepTime,
    Count
};

inline constexpr NmIniDefault kNmIniDefaults[] = {
    {kNmIniSectionTimer, "CANNM_MSG_CYCLE_TIME", 640},
    {kNmIniSectionTimer, "NM_TIMEOUT_TIME", 2000},
    {kNmIniSectionTimer, "NM_WAIT_BUS_SLEEP_TIME", 1500},
    {kNmIniSectionTimer, "NM_REMOTE_SLEEP_IND_TIME", 1350},
    {kNmIniSectionTimer, "NM_REPEAT_MESSAGE_TIME", 3200},
    {kNmIniSectionFeatures, "NM_BUS_LOAD_REDUCTION_ENABLED", 0},
    {kNmIniSectionFeatures, "NM_IMMEDIATE_RESTART_ENABLED", 0},
    {kNmIniSectionFeatures, "NM_PDU_LENGTH", 8},
    {kNmIniSectionFeatures, "NM_PDU_NID_POSITION", 0},
    {kNmIniSectionFeatures, "NM_PDU_CBV_POSITION", 1},
    {kNmIniSectionTimer, "T_SLEEPTIME", 4000},
};
static_assert(sizeof(kNmIniDefaults) / sizeof(kNmIniDefaults[0]) ==
              static_cast<std::size_t>(NmIniKey::Count));

constexpr const NmIniDefault& NmIniDefaultOf(NmIniKey key) {
    return kNmIniDefaults[static_cast<std::size_t>(key)];
}
