// Construction, supervisors and the state machine: state changes, network mode, the
// message timer, supervisor expiries and the request operations.
#include "protocol/kavrel_protocol.h"

#include <cstring>
#include <new>

#include "protocol/protocol_internal.h"

using namespace kavrel_protocol_detail;

VKavrelProtocol::VKavrelProtocol(VKavrelEnvironment* env, const NmNodeConfig& config)
    : env(env),
      timeoutSupervisor(nullptr),
      remoteSleepSupervisor(nullptr),
      rxPdu(),
      rxLength(-1),
      baseAddress(config.baseAddress),
      upperLimit(config.upperLimit),
      state(NmState::BusSleep),
      requestState(NmRequestState::Released),
      communicationEnabled(true),
      remoteSleepIndicated(false),
      nodeDetectionActive(false),
      busLoadReduction(config.busLoadReductionEnabled),
      repeatMessageSupervisor(nullptr),
      config(config),
      txPdu(),
      detectedNodes() {
    std::memset(rxPdu.data, 0, sizeof rxPdu.data);
    std::memset(txPdu.data, 0, sizeof txPdu.data);
    rxPdu.layout = BoundedLayout(config.pduLayout);
    txPdu.layout = BoundedLayout(config.pduLayout);
    if (std::uint8_t* nodeIdByte = txPdu.NodeIdByte()) {
        *nodeIdByte = std::uint8_t(config.nodeId & 0xFFu);
    }
}

VKavrelProtocol::~VKavrelProtocol() {
    detectedNodes.clear();
}

VKavrelProtocol* CreateProtocol(VKavrelEnvironment* env, const NmNodeConfig& config) {
    return new (std::nothrow) VKavrelProtocol(env, config);
}

std::int32_t VKavrelProtocol::CreateSupervisors() {
    // A second call would otherwise leak the first three.
    ReleaseSupervisors();
    const std::int64_t repeatMessageNs =
        config.repeatMessageTime == 0 ? 0 : MsToNs(std::int64_t(config.repeatMessageTime) - 1);
    timeoutSupervisor = env->CreateSupervisor(std::int32_t(SupervisorKind::Timeout),
                                              MsToNs(config.timeoutTime), this);
    repeatMessageSupervisor =
        env->CreateSupervisor(std::int32_t(SupervisorKind::RepeatMessage), repeatMessageNs, this);
    remoteSleepSupervisor = env->CreateSupervisor(std::int32_t(SupervisorKind::RemoteSleep),
                                                  MsToNs(config.remoteSleepIndTime), this);
    const bool complete = timeoutSupervisor != nullptr && repeatMessageSupervisor != nullptr &&
                          remoteSleepSupervisor != nullptr;
    return complete ? 0 : 1;
}

void VKavrelProtocol::ReleaseSupervisors() {
    // Each member is nulled before the delete so that nothing a destructor might trigger
    // can reach a supervisor that is going away.
    Supervisor* released = timeoutSupervisor;
    timeoutSupervisor = nullptr;
    delete released;
    released = repeatMessageSupervisor;
    repeatMessageSupervisor = nullptr;
    delete released;
    released = remoteSleepSupervisor;
    remoteSleepSupervisor = nullptr;
    delete released;
}

std::int32_t VKavrelProtocol::ReportedState() const {
    if (state == NmState::NormalOperation && requestState != NmRequestState::Requested) {
        return std::int32_t(NmState::ReadySleep);
    }
    return std::int32_t(state);
}

void VKavrelProtocol::StartMessageTimer(std::int64_t ms) {
    env->SetTimer(MsToNs(ms));
}

void VKavrelProtocol::ChangeState(NmState newState) {
    const std::int32_t oldReported = ReportedState();
    state = newState;
    const std::int32_t newReported = ReportedState();
    if (newReported == oldReported) {
        return;
    }
    constexpr std::int32_t kRepeatMessage = std::int32_t(NmState::RepeatMessage);
    constexpr std::int32_t kNormalOperation = std::int32_t(NmState::NormalOperation);
    if (oldReported == kRepeatMessage && newReported == kNormalOperation) {
        // Remote sleep supervision begins afresh with Normal Operation.
        remoteSleepIndicated = false;
        StartSupervisor(remoteSleepSupervisor);
        env->StateChangeNotification(oldReported, newReported);
        return;
    }
    if (newReported == kRepeatMessage) {
        if (remoteSleepIndicated && oldReported == kNormalOperation) {
            remoteSleepIndicated = false;
            env->RemoteSleepInd(0);
        }
        remoteSleepIndicated = false;
        StopSupervisor(remoteSleepSupervisor);
        env->StateChangeNotification(oldReported, newReported);
    } else if (newReported == kNormalOperation) {
        env->StateChangeNotification(oldReported, newReported);
    } else {
        StopSupervisor(remoteSleepSupervisor);
        env->StateChangeNotification(oldReported, newReported);
    }
}

void VKavrelProtocol::EnterPrepareBusSleep() {
    StopSupervisor(timeoutSupervisor);
    ChangeState(NmState::PrepareBusSleep);
    env->PrepareBusSleepModeInd();
    env->SetTimer(MsToNs(config.waitBusSleepTime));
}

void VKavrelProtocol::EnterNetworkMode(bool immediateRestart) {
    if (state == NmState::BusSleep || state == NmState::PrepareBusSleep) {
        env->NetworkModeInd();
    }
    if (config.repeatMessageTime != 0 && requestState != NmRequestState::Passive) {
        StartSupervisor(repeatMessageSupervisor);
        ChangeState(NmState::RepeatMessage);
        if (immediateRestart && config.immediateRestartEnabled) {
            env->WriteLog(4, "Immediate restart by network request during prepare sleep", 0);
            StartMessageTimer(0);
        } else if (config.busLoadReductionEnabled) {
            StartMessageTimer(std::int64_t(config.cycleTime) + config.cycleOffset);
        } else {
            StartMessageTimer(config.cycleOffset);
        }
        return;
    }
    if (state == NmState::NormalOperation) {
        return;
    }
    ChangeState(NmState::NormalOperation);
    // As if the message timer had just expired: sends at once when the network is
    // requested, ends the cycle in Ready Sleep.
    OnTimer(env->GetTime());
}

void VKavrelProtocol::OnTimer(std::int64_t /*now*/) {
    switch (state) {
        case NmState::BusSleep:
            env->WriteLog(4, "VKavrelProtocol::OnTimer: expired in Sleep state.", 0);
            break;
        case NmState::PrepareBusSleep:
            ChangeState(NmState::BusSleep);
            env->BusSleepModeInd();
            break;
        case NmState::NormalOperation:
            if (requestState == NmRequestState::Requested) {
                SendNmPdu();
                StartMessageTimer(config.cycleTime);
            }
            break;
        case NmState::RepeatMessage:
            SendNmPdu();
            StartMessageTimer(config.cycleTime);
            break;
        default:
            env->WriteLog(4, "VKavrelProtocol::OnTimer: unhandled state %d", std::int32_t(state));
            break;
    }
}

void VKavrelProtocol::OnSupervisorExpired(std::int32_t kind) {
    switch (SupervisorKind(kind)) {
        case SupervisorKind::Timeout:
            if (requestState == NmRequestState::Requested) {
                SendNmPdu();
                if (config.repeatMessageTime != 0) {
                    StartSupervisor(repeatMessageSupervisor);
                    ChangeState(NmState::RepeatMessage);
                }
            } else {
                EnterPrepareBusSleep();
            }
            break;
        case SupervisorKind::RemoteSleep:
            if (state == NmState::NormalOperation && requestState == NmRequestState::Requested) {
                env->RemoteSleepInd(1);
                remoteSleepIndicated = true;
            }
            break;
        case SupervisorKind::RepeatMessage:
            if (nodeDetectionActive) {
                nodeDetectionActive = false;
                if (std::uint8_t* cbv = txPdu.CbvByte()) {
                    *cbv = std::uint8_t(*cbv & ~1u);
                }
            }
            // The supervisor is never stopped, so it can still expire after Repeat Message
            // was left for Prepare Bus-Sleep (an NM timeout) or Bus-Sleep. Only a node that
            // is still in Repeat Message moves on to Normal Operation; anywhere else this
            // would wake a sleeping node into Ready Sleep with no timeout running.
            if (state == NmState::RepeatMessage) {
                ChangeState(NmState::NormalOperation);
            }
            break;
        default:
            break;
    }
}

std::int32_t VKavrelProtocol::NetworkRequest() {
    if (requestState == NmRequestState::Requested) {
        return 0;
    }
    // The state-dependent step still sees the previous request state.
    switch (state) {
        case NmState::BusSleep:
            PassiveStartUp();
            break;
        case NmState::PrepareBusSleep:
            EnterNetworkMode(true);
            break;
        case NmState::NormalOperation:
            StartMessageTimer(config.cycleOffset);
            break;
        default:
            break;
    }
    const bool wasReadySleep =
        state == NmState::NormalOperation && requestState != NmRequestState::Requested;
    requestState = NmRequestState::Requested;
    if (wasReadySleep) {
        remoteSleepIndicated = false;
        StartSupervisor(remoteSleepSupervisor);
        env->StateChangeNotification(std::int32_t(NmState::ReadySleep),
                                     std::int32_t(NmState::NormalOperation));
    }
    return 1;
}

std::int32_t VKavrelProtocol::NetworkRelease() {
    if (!communicationEnabled) {
        return 0;
    }
    if (requestState == NmRequestState::Passive) {
        return 0;
    }
    const bool wasNormalOperation =
        state == NmState::NormalOperation && requestState == NmRequestState::Requested;
    requestState = NmRequestState::Released;
    if (wasNormalOperation) {
        StopSupervisor(remoteSleepSupervisor);
        env->StateChangeNotification(std::int32_t(NmState::NormalOperation),
                                     std::int32_t(NmState::ReadySleep));
    }
    return 1;
}

std::int32_t VKavrelProtocol::PassiveStartUp() {
    if (state == NmState::BusSleep) {
        EnterNetworkMode(false);
        return 1;
    }
    env->WriteLog(2, "Start NM called in non-sleep state (%d). Ignored.", std::int32_t(state));
    return 0;
}
