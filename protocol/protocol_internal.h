// Helpers shared by the protocol's source files; not included by its users.
#pragma once

#include <cstdint>

#include "protocol/kavrel_environment.h"
#include "protocol/nm_node_config.h"

namespace kavrel_protocol_detail {

using Supervisor = VKavrelEnvironment::CSupervisor;

// A supervisor pointer is null before CreateSupervisors, after ReleaseSupervisors and when
// the environment could not deliver one; every use goes through these so that none of
// those cases dereferences it. Callers pass the member as it stands at that step, because
// an indication earlier in the same operation may have released the supervisors.
inline void StartSupervisor(Supervisor* supervisor) {
    if (supervisor != nullptr) {
        supervisor->Start();
    }
}
inline void StopSupervisor(Supervisor* supervisor) {
    if (supervisor != nullptr) {
        supervisor->Stop();
    }
}
inline void PauseSupervisor(Supervisor* supervisor) {
    if (supervisor != nullptr) {
        supervisor->Pause();
    }
}
inline void ResumeSupervisor(Supervisor* supervisor) {
    if (supervisor != nullptr) {
        supervisor->Resume();
    }
}

// The layout as the protocol's PDU buffers use it: never longer than their 8 bytes, so
// that no position or user-data range can reach beyond them even when the configuration
// carries a layout that was not validated.
inline NmPduLayout BoundedLayout(NmPduLayout layout) {
    if (layout.length > 8) {
        layout.length = 8;
    }
    return layout;
}

inline std::int64_t MsToNs(std::int64_t ms) {
    return ms * 1000000;
}

}  // namespace kavrel_protocol_detail
