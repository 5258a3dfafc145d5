// The PDU side of the protocol: sending the own NM PDU, evaluating received NM PDUs and
// transmission confirmations, and the operations that read and write PDU contents.
#include <algorithm>
#include <cstring>

#include "protocol/kavrel_protocol.h"
#include "protocol/protocol_internal.h"

using namespace kavrel_protocol_detail;

void VKavrelProtocol::SendNmPdu() {
    if (!communicationEnabled || requestState == NmRequestState::Passive) {
        return;
    }
    std::uint16_t length = config.pduLayout.length;
    env->PreSendInd(&length, txPdu.data);
    const std::uint32_t sendLength = std::min<std::uint32_t>(length, 8u);
    env->TransmitPdu(config.canId, sendLength, txPdu.data);
}

void VKavrelProtocol::OnMessageReceived(std::int64_t /*time*/, std::uint32_t canId,
                                        std::uint32_t dlc, const std::uint8_t* data) {
    OnFrameReceived(canId, dlc, data);
}

std::int32_t VKavrelProtocol::OnFrameReceived(std::uint32_t canId, std::uint32_t dlc,
                                              const std::uint8_t* data) {
    if (canId < baseAddress || canId >= upperLimit) {
        return 0;
    }
    // Only 8 bytes are stored; the cap also keeps a huge dlc from reading as "none yet".
    rxLength = std::int32_t(std::min<std::uint32_t>(dlc, 8u));
    // The host's buffer may hold no more than the frame's own bytes: read only those, and
    // let the stored bytes beyond the length read as zero, as on the wire. A frame without
    // a data buffer still counts as an NM PDU; it reads as all zero rather than being
    // dereferenced (and its indication below gets a buffer of zeros).
    // (rxPdu.layout was set from the configuration, which never changes, at construction.)
    if (rxLength == 8 && data != nullptr) {
        std::memcpy(rxPdu.data, data, 8);
    } else {
        std::memset(rxPdu.data, 0, sizeof rxPdu.data);
        if (data != nullptr) {
            std::memcpy(rxPdu.data, data, std::size_t(rxLength));
        }
    }
    StartSupervisor(timeoutSupervisor);

    const std::uint8_t* nodeIdByte = rxPdu.NodeIdByte();
    if (nodeDetectionActive && nodeIdByte != nullptr) {
        detectedNodes.insert(*nodeIdByte);
    }
    const std::uint8_t nodeId = nodeIdByte != nullptr ? *nodeIdByte : 0;
    const std::uint8_t* cbvByte = rxPdu.CbvByte();
    const std::uint8_t cbv = cbvByte != nullptr ? *cbvByte : 0;
    if (pduRxIndication) {
        static const std::uint8_t kNoData[8] = {};
        env->PduRxInd(canId, nodeId, cbv & 1, data != nullptr ? data : kNoData, dlc);
    }
    if (cbvByte != nullptr && cbv != 0) {
        env->ControlBitVectorInd(nodeId, cbv);
    }

    // The indications above may have re-entered the protocol: read the state now.
    if (state == NmState::PrepareBusSleep) {
        EnterNetworkMode(false);
        return 0;
    }
    if (state == NmState::BusSleep) {
        env->WriteLog(4, "Start from ext. Wakeup. Wakeup-ID=%x", std::int32_t(canId));
        env->NetworkStartInd();
        return 0;
    }
    if (state == NmState::NormalOperation && requestState == NmRequestState::Requested) {
        if (remoteSleepIndicated) {
            remoteSleepIndicated = false;
            env->RemoteSleepInd(0);
        }
        StartSupervisor(remoteSleepSupervisor);
    }
    // The Repeat Message Request bit of this PDU: bit 0 of the CBV byte taken above.
    if (communicationEnabled && state != NmState::RepeatMessage && (cbv & 1) == 1) {
        EnterNetworkMode(false);
        return 0;
    }
    if (state == NmState::NormalOperation && busLoadReduction) {
        StartMessageTimer(config.reducedTime);
    }
    return 0;
}

void VKavrelProtocol::OnMessageTransmitted(std::int64_t /*time*/, std::uint32_t canId,
                                           std::uint32_t /*dlc*/, const std::uint8_t* /*data*/) {
    OnFrameConfirmed(canId);
}

std::int32_t VKavrelProtocol::OnFrameConfirmed(std::uint32_t canId) {
    if (canId != config.canId) {
        return 0;
    }
    if (state == NmState::BusSleep || state == NmState::PrepareBusSleep) {
        return 0;
    }
    StartSupervisor(timeoutSupervisor);
    return 0;
}

std::uint32_t VKavrelProtocol::SetUserData(const std::uint8_t* userData, std::uint32_t count) {
    if (userData == nullptr) {
        return 0;
    }
    const std::uint32_t n = std::min(count, txPdu.layout.UserDataSize());
    std::memcpy(txPdu.data + txPdu.layout.userDataStart, userData, n);
    return n;
}

std::int32_t VKavrelProtocol::GetUserData(std::uint8_t* dataOut, std::uint32_t bufferLen) {
    if (rxLength < 0) {
        return rxLength;
    }
    if (dataOut == nullptr) {
        return -2;
    }
    // The configured user-data size, not the received length.
    const std::uint32_t n = std::min(bufferLen, rxPdu.layout.UserDataSize());
    std::memcpy(dataOut, rxPdu.data + rxPdu.layout.userDataStart, n);
    return std::int32_t(n);
}

std::int32_t VKavrelProtocol::GetPduData(std::uint8_t* pduOut, std::uint32_t bufferLen) {
    if (rxLength < 0) {
        return rxLength;
    }
    if (pduOut == nullptr) {
        return -2;
    }
    const std::uint32_t n =
        std::min({bufferLen, std::uint32_t(rxLength), std::uint32_t(sizeof rxPdu.data)});
    std::memcpy(pduOut, rxPdu.data, n);
    return std::int32_t(n);
}

std::int32_t VKavrelProtocol::GetNodeIdentifier() const {
    const std::uint8_t* nodeIdByte = rxPdu.NodeIdByte();
    if (rxLength < 0 || nodeIdByte == nullptr) {
        return -1;
    }
    return *nodeIdByte;
}

void VKavrelProtocol::SetControlBitVector(std::uint8_t controlBits) {
    if (std::uint8_t* cbv = txPdu.CbvByte()) {
        *cbv = controlBits;
    }
}

std::int32_t VKavrelProtocol::GetNodeState(std::uint8_t nodeId) const {
    if (detectedNodes.empty() || nodeDetectionActive) {
        return -1;
    }
    return detectedNodes.count(nodeId) != 0 ? 1 : 0;
}

std::int32_t VKavrelProtocol::CheckRemoteSleepInd() const {
    if (state == NmState::BusSleep || state == NmState::PrepareBusSleep ||
        state == NmState::RepeatMessage) {
        return 0;
    }
    return remoteSleepIndicated ? 1 : 0;
}
