// The nine indications as script callbacks, their lookup at measurement init, and the
// three default reactions that couple NM to the interaction layer when a callback is absent.
#include <algorithm>
#include <cstdio>

#include "host/tesk_nl_service.h"
#include "host/tesk_node.h"
#include "host/tesk_script.h"
#include "host/tesk_service.h"
#include "nodelayer/vnm_node_layer_api.h"
#include "protocol/kavrel_protocol.h"

namespace {
// A 32-bit value in one argument slot, as its 32-bit pattern.
TeskArgSlot ValueSlot(std::uint32_t value) {
    return static_cast<TeskArgSlot>(value);
}
TeskArgSlot ValueSlot(std::int32_t value) {
    return ValueSlot(static_cast<std::uint32_t>(value));
}

// The host stores at most 8 data bytes of a frame, whatever its length says.
constexpr std::uint32_t kMaxFrameBytes = 8;
}  // namespace

std::int32_t VNMNodeLayerApi::LookupCallbacks(const NmCallbackEntry* table, std::int32_t rowCount,
                                              TeskScriptFunction** handles) {
    TeskFunctionLookup* lookup = nullptr;
    if (service->CreateFunctionLookup(&lookup, 1, 1) != 0 || lookup == nullptr) {
        return -1;
    }
    std::int32_t missingMandatory = 0;
    for (std::int32_t row = 0; row < rowCount; ++row) {
        const NmCallbackEntry& entry = table[row];
        handles[row] = nullptr;
        if (lookup->Find(&handles[row], node, entry.name, entry.parameters, entry.returnType) ==
            0) {
            continue;
        }
        handles[row] = nullptr;
        // The name is formatted into the text here, so that the one 32-bit value of
        // WriteLog never has to carry an address.
        char text[100];
        if (entry.mandatory == 1) {
            std::snprintf(text, sizeof text,
                          "Mandatory callback function %s not found or invalid argument list!",
                          entry.name);
            WriteLogText(2, text);
            ++missingMandatory;
        } else {
            std::snprintf(text, sizeof text,
                          "Optional callback function %s not found or invalid argument list.",
                          entry.name);
            WriteLogText(3, text);
        }
    }
    service->ReleaseFunctionLookup(lookup);
    return missingMandatory;
}

void VNMNodeLayerApi::ReleaseCallbackHandles() {
    for (TeskScriptFunction*& handle : callbackHandles) {
        if (handle != nullptr) {
            node->ReleaseFunction(handle);
        }
        handle = nullptr;
    }
}

void VNMNodeLayerApi::PrepareBusSleepModeInd() {
    CallScriptFunction(callbackHandles[kCbPrepareBusSleepModeInd]);
    if (callbackHandles[kCbPrepareBusSleepModeInd] == nullptr && ilService != nullptr) {
        ilService->IlStop();
    }
}

void VNMNodeLayerApi::NetworkModeInd() {
    UpdateIlSleepSupervisor();
    CallScriptFunction(callbackHandles[kCbNetworkModeInd]);
    // The measurement's own first request does not start the IL; later entries do.
    if (!initialStart && callbackHandles[kCbNetworkModeInd] == nullptr && ilService != nullptr) {
        ilService->IlStart();
    }
}

void VNMNodeLayerApi::NetworkStartInd() {
    CallScriptFunction(callbackHandles[kCbNetworkStartInd]);
    if (callbackHandles[kCbNetworkStartInd] == nullptr && ilService != nullptr &&
        protocol != nullptr) {
        protocol->PassiveStartUp();
    }
}

void VNMNodeLayerApi::BusSleepModeInd() {
    CallScriptFunction(callbackHandles[kCbBusSleepModeInd]);
}

void VNMNodeLayerApi::PduRxInd(std::uint32_t canId, std::uint32_t nodeId,
                               std::int32_t repeatMessageRequest, const std::uint8_t* data,
                               std::uint32_t dlc) {
    // The array never claims more elements than the frame's stored bytes.
    const std::uint32_t count = std::min(dlc, kMaxFrameBytes);
    CallScriptFunction(callbackHandles[kCbPduRxInd], ValueSlot(count), AddressSlot(data),
                       ValueSlot(repeatMessageRequest), ValueSlot(nodeId), ValueSlot(canId));
}

void VNMNodeLayerApi::PreSendInd(std::uint16_t* length, std::uint8_t* data) {
    // The length goes by reference, as an array of one element.
    CallScriptFunction(callbackHandles[kCbPreSendInd], ValueSlot(kMaxFrameBytes), AddressSlot(data),
                       ValueSlot(1u), AddressSlot(length));
}

void VNMNodeLayerApi::RemoteSleepInd(std::int32_t indicated) {
    CallScriptFunction(callbackHandles[kCbRemoteSleepInd], ValueSlot(indicated));
}

void VNMNodeLayerApi::ControlBitVectorInd(std::uint8_t nodeId, std::uint8_t controlBitVector) {
    CallScriptFunction(callbackHandles[kCbControlBitVectorInd],
                       ValueSlot(std::uint32_t{controlBitVector}),
                       ValueSlot(std::uint32_t{nodeId}));
}

void VNMNodeLayerApi::StateChangeNotification(std::int32_t previousState,
                                              std::int32_t currentState) {
    CallScriptFunction(callbackHandles[kCbStateChangeNotification], ValueSlot(currentState),
                       ValueSlot(previousState));
}
