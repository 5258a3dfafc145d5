// The NM defaults a node configuration starts from (InitDefaults): the values of the
// module's INI file. The protocol keeps no record of them; the node layer owns the one
// the module fills at each measurement init (nodelayer/nm_process_defaults.h).
#pragma once

#include <cstdint>

#include "protocol/nm_node_config.h"

struct NmProcessDefaults {
    std::uint32_t cycleTime;           // CANNM_MSG_CYCLE_TIME
    std::uint32_t timeoutTime;         // NM_TIMEOUT_TIME
    std::uint32_t waitBusSleepTime;    // NM_WAIT_BUS_SLEEP_TIME
    std::uint32_t remoteSleepIndTime;  // NM_REMOTE_SLEEP_IND_TIME
    std::uint32_t repeatMessageTime;   // NM_REPEAT_MESSAGE_TIME
    bool busLoadReductionEnabled;      // NM_BUS_LOAD_REDUCTION_ENABLED
    bool immediateRestartEnabled;      // NM_IMMEDIATE_RESTART_ENABLED
    NmPduLayout pduLayout;             // NM_PDU_LENGTH, _NID_POSITION, _CBV_POSITION
    std::uint32_t ilSleepTime;         // T_SLEEPTIME
};
