// The node's optional script callbacks: their names and signatures, and the call through
// a host script-function handle with an argument block of TeskArgSlot slots.
#pragma once

#include <array>
#include <cstdint>

#include "host/tesk_script.h"
#include "host/tesk_types.h"

struct NmCallbackEntry {
    const char* name;
    const char* parameters;  // one type letter per parameter, "" for none
    char returnType;
    std::uint16_t mandatory;  // 1: must exist; anything else: optional
};

// Row indices of NmCallbackTable, which are also the indices of the node layer's handles.
enum NmCallbackIndex : std::int32_t {
    kCbPrepareBusSleepModeInd = 0,
    kCbNetworkModeInd = 1,
    kCbBusSleepModeInd = 2,
    kCbPduRxInd = 3,
    kCbPreSendInd = 4,
    kCbRemoteSleepInd = 5,
    kCbControlBitVectorInd = 6,
    kCbNetworkStartInd = 7,
    kCbStateChangeNotification = 8,
};

constexpr std::int32_t kNmCallbackCount = 9;

extern const NmCallbackEntry NmCallbackTable[kNmCallbackCount];

// An address in one argument slot.
inline TeskArgSlot AddressSlot(const void* address) {
    return reinterpret_cast<TeskArgSlot>(address);
}

// Result of a call without a handle (and the preset result of every call).
constexpr std::int32_t kNoCallbackResult = -8;

// Calls handle with the given slots as its argument block, in block order (the script's
// last parameter first). A null handle calls nothing and gives -8.
template <typename... Slots>
std::int32_t CallScriptFunction(TeskScriptFunction* handle, Slots... slots) {
    if (handle == nullptr) {
        return kNoCallbackResult;
    }
    // One spare slot so that a call without parameters still passes a valid block.
    const std::array<TeskArgSlot, sizeof...(Slots) + 1> block{static_cast<TeskArgSlot>(slots)...,
                                                              0};
    std::int32_t result = kNoCallbackResult;
    handle->Call(&result, block.data());
    return result;
}
