#include "module/nl_api.h"

#include <cstdio>

#include "host/tesk_node.h"
#include "host/tesk_service.h"
#include "module/module_state.h"
#include "module/vnm_module_api.h"
#include "nodelayer/nm_process_defaults.h"
#include "nodelayer/supervisor_impl.h"
#include "nodelayer/vnm_node_layer_api.h"
#include "protocol/kavrel_protocol.h"

namespace {

constexpr std::int32_t kNoNode = -1;
constexpr std::int64_t kNsPerMs = 1000000;

// The protocol of the calling node, or null (GetNodePtr has written its message when
// there is no node layer at all).
VKavrelProtocol* CallingProtocol() {
    VNMNodeLayerApi* nodeLayer = GetNodePtr();
    return nodeLayer != nullptr ? nodeLayer->protocol : nullptr;
}

std::uint32_t ConfigurationInfo(const NmNodeConfig& config, std::uint32_t selector) {
    switch (selector) {
        case 16:
            return config.nodeId;
        case 17:
            return config.baseAddress;
        case 18:
            return config.upperLimit - config.baseAddress;
        case 19:
            return config.cycleTime;
        case 20:
            return static_cast<std::uint32_t>(config.cycleOffset);
        case 21:
            return config.timeoutTime;
        case 22:
            return config.repeatMessageTime;
        case 23:
            return config.waitBusSleepTime;
        case 24:
            return config.reducedTime;
        case 48:
            return config.busLoadReductionEnabled ? 1u : 0u;
        case 49:
            return config.immediateRestartEnabled ? 1u : 0u;
        case 64:
            return config.canId;
        default:
            return 0;
    }
}

}  // namespace

VNMNodeLayerApi* GetNodePtr() {
    TeskNodeLayerApi* nodeLayer = nullptr;
    if (hostService == nullptr) {
        return nullptr;
    }
    hostService->GetCurrentNodeLayer(&nodeLayer, moduleInstance);
    if (nodeLayer == nullptr) {
        hostService->WriteString("Illegal Function Call at .\\nl_api: GetNodePtr()");
        return nullptr;
    }
    return dynamic_cast<VNMNodeLayerApi*>(nodeLayer);
}

NmLong NM_ReqNetOn() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->NetworkRequest() : kNoNode;
}

NmLong NM_ReqNetOff() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->NetworkRelease() : kNoNode;
}

NmLong NM_PassiveStartUp() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->PassiveStartUp() : kNoNode;
}

NmLong NM_ReqBusSynch() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->RequestBusSynchronization() : kNoNode;
}

NmLong NM_ReqRepeatMessageState() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->RepeatMessageRequest() : kNoNode;
}

NmLong NM_GetNodeState(NmULong nodeId) {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->GetNodeState(static_cast<std::uint8_t>(nodeId))
                               : kNoNode;
}

void NM_SetUserData(std::uint8_t* const userData, NmULong count) {
    VKavrelProtocol* protocol = CallingProtocol();
    // A null buffer copies nothing, whatever the count says.
    if (protocol != nullptr && userData != nullptr) {
        protocol->SetUserData(userData, count);
    }
}

NmLong NM_GetUserData(std::uint8_t* const dataOut, NmULong bufferLen) {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->GetUserData(dataOut, bufferLen) : kNoNode;
}

NmLong NM_GetPduData(std::uint8_t* pduOut, NmULong bufferLen) {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->GetPduData(pduOut, bufferLen) : kNoNode;
}

NmLong NM_GetNodeIdentifier() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->GetNodeIdentifier() : kNoNode;
}

NmULong NM_GetRemoteSleep() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? static_cast<std::uint32_t>(protocol->CheckRemoteSleepInd()) : 0u;
}

void NM_SetControlBits(NmULong controlBits) {
    if (VKavrelProtocol* protocol = CallingProtocol()) {
        protocol->SetControlBitVector(static_cast<std::uint8_t>(controlBits));
    }
}

NmLong NM_ActivateBusLoadReduction() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->SetBusLoadReduction(true) : kNoNode;
}

NmLong NM_DeactivateBusLoadReduction() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->SetBusLoadReduction(false) : kNoNode;
}

NmLong NM_DisableCommunication() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->SetCommunication(false) : kNoNode;
}

NmLong NM_EnableCommunication() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->SetCommunication(true) : kNoNode;
}

NmLong NM_GetState() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->GetState() : kNoNode;
}

NmLong NM_EnablePassiveMode() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->SetPassiveMode(true) : kNoNode;
}

NmLong NM_DisablePassiveMode() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->SetPassiveMode(false) : kNoNode;
}

void NM_GetNodeName(char* const bufferOut, std::uint32_t bufferSize) {
    TeskNode* node = nullptr;
    if (hostService != nullptr) {
        hostService->GetCurrentNode(&node);
    }
    char name[33];
    name[0] = '\0';
    const bool named = node != nullptr && node->GetName(name, sizeof(name)) == 0;
    name[sizeof(name) - 1] = '\0';
    if (bufferOut == nullptr || bufferSize == 0) {
        return;
    }
    std::snprintf(bufferOut, bufferSize, "%s", named ? name : "");
}

NmULong NM_GetNodeId() {
    VKavrelProtocol* protocol = CallingProtocol();
    return protocol != nullptr ? protocol->GetConfig().nodeId : 0u;
}

void NM_SetVerbosity(NmULong level) {
    if (VNMNodeLayerApi* nodeLayer = GetNodePtr()) {
        nodeLayer->verbosity = static_cast<std::int32_t>(level);
    }
}

NmULong NM_GetDLLInfo(NmULong selector) {
    VNMNodeLayerApi* nodeLayer = GetNodePtr();
    if (nodeLayer == nullptr) {
        return 0;
    }
    switch (selector) {
        case 0:
            return 0x00020102;
        case 1:
            return 2;
        case 2:
            return 1;
        case 3:
            return 2;
        case 32:
            return NmDefaults().remoteSleepIndTime;
        default:
            break;
    }
    if (nodeLayer->protocol == nullptr) {
        return 0;
    }
    return ConfigurationInfo(nodeLayer->protocol->GetConfig(), selector);
}

NmLong NM_SetILSleepTime(NmULong timeMS) {
    VNMNodeLayerApi* nodeLayer = GetNodePtr();
    if (nodeLayer == nullptr) {
        return 0;
    }
    // The inactive supervisor made for a time of 0 has no time to change.
    auto* supervisor = dynamic_cast<VSupervisorImpl*>(nodeLayer->ilSleepSupervisor);
    if (supervisor == nullptr) {
        return 0;
    }
    supervisor->time = static_cast<std::int64_t>(std::uint64_t{timeMS} * kNsPerMs);
    return 1;
}
