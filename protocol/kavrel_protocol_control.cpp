// The control operations: Repeat Message Request, bus synchronisation, communication
// control, passive mode and bus load reduction.
#include "protocol/kavrel_protocol.h"
#include "protocol/protocol_internal.h"

using namespace kavrel_protocol_detail;

std::int32_t VKavrelProtocol::RepeatMessageRequest() {
    if (state != NmState::NormalOperation || !communicationEnabled ||
        requestState == NmRequestState::Passive) {
        return 0;
    }
    detectedNodes.clear();
    nodeDetectionActive = true;
    if (std::uint8_t* cbv = txPdu.CbvByte()) {
        *cbv = std::uint8_t(*cbv | 1u);
    }
    EnterNetworkMode(false);
    return 1;
}

std::int32_t VKavrelProtocol::RequestBusSynchronization() {
    if (!communicationEnabled || requestState == NmRequestState::Passive) {
        return 0;
    }
    if (state == NmState::BusSleep || state == NmState::PrepareBusSleep ||
        state == NmState::RepeatMessage) {
        return 0;
    }
    // Outside the message cycle: the timer is left as it is.
    SendNmPdu();
    return 1;
}

std::int32_t VKavrelProtocol::SetCommunication(bool enable) {
    const bool normalOperation =
        state == NmState::NormalOperation && requestState == NmRequestState::Requested;
    if (requestState == NmRequestState::Passive || !normalOperation ||
        enable == communicationEnabled) {
        return 0;
    }
    if (!enable) {
        env->CancelTimer();
        PauseSupervisor(remoteSleepSupervisor);
        StopSupervisor(timeoutSupervisor);
        communicationEnabled = false;
        return 1;
    }
    StartMessageTimer(config.cycleOffset);
    ResumeSupervisor(remoteSleepSupervisor);
    StartSupervisor(timeoutSupervisor);
    communicationEnabled = true;
    return 1;
}

std::int32_t VKavrelProtocol::SetPassiveMode(bool enable) {
    if (ReportedState() != std::int32_t(NmState::BusSleep)) {
        return 0;
    }
    requestState = enable ? NmRequestState::Passive : NmRequestState::Released;
    return 1;
}

std::int32_t VKavrelProtocol::SetBusLoadReduction(bool enable) {
    if (!enable) {
        config.busLoadReductionEnabled = false;
        busLoadReduction = false;
        return 1;
    }
    if (config.reducedTime > 0) {
        config.busLoadReductionEnabled = true;
        busLoadReduction = true;
        return 1;
    }
    env->WriteLog(1, "Bus load reduction cannot be activated since reduced time not given!", 0);
    return 0;
}
