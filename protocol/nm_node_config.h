// Per-node NM configuration and the layout of an NM PDU.
#pragma once

#include <cstdint>

struct NmProcessDefaults;

// Where node id, control bit vector (CBV) and user data sit in the PDU. A position at or
// beyond length means the PDU has no such byte. Shared by all nodes of the process.
struct NmPduLayout {
    std::uint8_t length;         // PDU length in bytes, at most 8
    std::uint8_t nidPosition;    // node-id byte
    std::uint8_t cbvPosition;    // CBV byte
    std::uint8_t userDataStart;  // first user-data byte; derived by Validate

    // Caps length at 8 and derives userDataStart from the present positions. False (and
    // userDataStart untouched) when node id and CBV are both present at the same byte.
    bool Validate();

    bool HasNodeId() const { return nidPosition < length; }
    bool HasCbv() const { return cbvPosition < length; }
    std::uint32_t UserDataSize() const {
        return length > userDataStart ? std::uint32_t(length - userDataStart) : 0u;
    }

    // Length 8, node id at 0, CBV at 1, user data from 2 (0x02010008 as one word).
    static constexpr NmPduLayout Default() { return NmPduLayout{8, 0, 1, 2}; }
};

// Eight data bytes with the layout that interprets them.
struct NmPdu {
    std::uint8_t data[8];
    NmPduLayout layout;

    // Pointer to the node-id byte, or null when the layout has none.
    std::uint8_t* NodeIdByte() { return layout.HasNodeId() ? &data[layout.nidPosition] : nullptr; }
    const std::uint8_t* NodeIdByte() const {
        return layout.HasNodeId() ? &data[layout.nidPosition] : nullptr;
    }
    std::uint8_t* CbvByte() { return layout.HasCbv() ? &data[layout.cbvPosition] : nullptr; }
    const std::uint8_t* CbvByte() const {
        return layout.HasCbv() ? &data[layout.cbvPosition] : nullptr;
    }
    // Bit 0 of the CBV byte, 0 when there is no CBV.
    std::uint8_t RepeatMessageBit() const {
        const std::uint8_t* cbv = CbvByte();
        return cbv ? (*cbv & 1u) : 0u;
    }
};

// Configuration of one protocol instance. Times in milliseconds.
struct NmNodeConfig {
    std::uint32_t canId;               // own NM PDU identifier; 0xFFFFFFFF: none
    std::uint16_t nodeId;              // 0xFFFF: no valid identifier
    std::int32_t cycleOffset;          // delay of the first PDU of a new message cycle
    std::uint32_t cycleTime;           // PDU period in Repeat Message / Normal Operation
    std::uint32_t timeoutTime;         // NM timeout
    std::uint32_t waitBusSleepTime;    // time in Prepare Bus-Sleep
    std::uint32_t repeatMessageTime;   // 0: never enters Repeat Message
    std::uint32_t remoteSleepIndTime;  // remote sleep indication supervision
    std::uint32_t reducedTime;         // bus load reduction period; 0: cannot be activated
    bool busLoadReductionEnabled;
    bool immediateRestartEnabled;
    std::uint32_t baseAddress;  // lowest NM identifier of the network
    std::uint32_t upperLimit;   // one past the highest NM identifier
    NmPduLayout pduLayout;

    // canId := none; copies defaults into the fields that have one. The other fields are
    // left as they are for the attribute reader to set.
    void InitDefaults(const NmProcessDefaults& defaults);
};
