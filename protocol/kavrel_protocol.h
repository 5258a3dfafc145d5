// The AUTOSAR CAN NM state machine of one node (Bus-Sleep, Prepare Bus-Sleep, Ready Sleep,
// Normal Operation, Repeat Message). Passive: it acts only through its environment and is
// driven by the node layer (timer, frames, measurement), its supervisors, the node's script
// functions and the test-control service, all on one thread. Calls may re-enter the
// protocol through indications; each operation performs its steps in a fixed order so that
// a re-entrant call sees the state as of that step.
#pragma once

#include <cstdint>
#include <set>

#include "protocol/kavrel_environment.h"
#include "protocol/nm_node_config.h"

// Reported state numbers (what Nm_GetState returns and StateChangeNotification carries).
// ReadySleep is never stored: a stored NormalOperation is reported as ReadySleep while the
// network is not requested. Stored in one byte so that what a reception reads fits one line.
enum class NmState : std::uint8_t {
    BusSleep = 1,
    PrepareBusSleep = 2,
    ReadySleep = 3,
    NormalOperation = 4,
    RepeatMessage = 5,
};

enum class NmRequestState : std::uint8_t {
    Released = 0,
    Requested = 1,
    Passive = 2,
};

class alignas(64) VKavrelProtocol final : public VKavrelEnvironment::ISupervisorSink {
  public:
    // env must not be null and must outlive the protocol; it is not owned. config is copied.
    VKavrelProtocol(VKavrelEnvironment* env, const NmNodeConfig& config);
    // Empties detectedNodes; does not touch the supervisors (ReleaseSupervisors does).
    ~VKavrelProtocol();
    VKavrelProtocol(const VKavrelProtocol&) = delete;
    VKavrelProtocol& operator=(const VKavrelProtocol&) = delete;

    void OnSupervisorExpired(std::int32_t kind) override;
    virtual void ReleaseSupervisors();
    // data holds the frame's bytes, at least min(dlc, 8) of them (or is null: all zero);
    // nothing beyond them is read.
    virtual void OnMessageReceived(std::int64_t time, std::uint32_t canId, std::uint32_t dlc,
                                   const std::uint8_t* data);
    virtual void OnTimer(std::int64_t now);
    virtual void OnMessageTransmitted(std::int64_t time, std::uint32_t canId, std::uint32_t dlc,
                                      const std::uint8_t* data);
    // What the two above do, without their unused arguments and returning 0: the answer a
    // host's frame receiver gives, so that the node layer's receiver ends in a jump here.
    std::int32_t OnFrameReceived(std::uint32_t canId, std::uint32_t dlc, const std::uint8_t* data);
    std::int32_t OnFrameConfirmed(std::uint32_t canId);
    // 1 when accepted, 0 when the network was already requested.
    virtual std::int32_t NetworkRequest();
    // 1 when accepted, 0 when communication is disabled or the node is passive.
    virtual std::int32_t NetworkRelease();
    // 1 when started from Bus-Sleep, 0 (and a level-2 message) elsewhere.
    virtual std::int32_t PassiveStartUp();
    // Copies up to the configured user-data size into the own PDU; returns the count
    // (0 when userData is null).
    virtual std::uint32_t SetUserData(const std::uint8_t* userData, std::uint32_t count);
    // User data of the last received PDU (the configured user-data size, at most
    // bufferLen bytes); -1 before the first one, -2 when dataOut is null.
    virtual std::int32_t GetUserData(std::uint8_t* dataOut, std::uint32_t bufferLen);

    // 0 when all three supervisors exist afterwards, 1 when the environment could not
    // deliver one (the owner then refuses the measurement). Supervisors of an earlier call
    // are released first. Until ReleaseSupervisors the protocol owns them; a missing one
    // is simply never used.
    std::int32_t CreateSupervisors();
    const NmNodeConfig& GetConfig() const { return config; }
    std::int32_t GetState() const { return ReportedState(); }

    // Up to bufferLen bytes of the last received PDU, at most its length; -1 before the
    // first one, -2 when pduOut is null.
    std::int32_t GetPduData(std::uint8_t* pduOut, std::uint32_t bufferLen);
    std::int32_t GetNodeIdentifier() const;
    void SetControlBitVector(std::uint8_t controlBits);
    std::int32_t GetNodeState(std::uint8_t nodeId) const;
    std::int32_t CheckRemoteSleepInd() const;

    std::int32_t RepeatMessageRequest();
    std::int32_t RequestBusSynchronization();
    std::int32_t SetCommunication(bool enable);
    std::int32_t SetPassiveMode(bool enable);
    std::int32_t SetBusLoadReduction(bool enable);
    // Whether a received NM PDU is indicated to the environment (PduRxInd); on by default.
    // An environment whose indication does nothing (no script callback behind it) turns it
    // off, which saves a call on every reception and changes nothing else.
    void SetPduRxIndication(bool enable) { pduRxIndication = enable; }

  private:
    std::int32_t ReportedState() const;
    // Signed 64-bit so that cycle time plus offset neither wraps nor turns negative.
    void StartMessageTimer(std::int64_t ms);
    void ChangeState(NmState newState);
    void EnterPrepareBusSleep();
    void EnterNetworkMode(bool immediateRestart);
    void SendNmPdu();

    // Ordered by use: everything a received NM PDU reads and writes fits the object's
    // first cache line (it is line-aligned): the environment, the two supervisors it
    // restarts, the receive buffer, the NM range and the state bytes. baseAddress,
    // upperLimit and busLoadReduction repeat the configuration's values there (the range
    // never changes; busLoadReduction follows SetBusLoadReduction). The rest comes after.
    VKavrelEnvironment* env;
    VKavrelEnvironment::CSupervisor* timeoutSupervisor;
    VKavrelEnvironment::CSupervisor* remoteSleepSupervisor;
    NmPdu rxPdu;
    std::int32_t rxLength;
    std::uint32_t baseAddress;
    std::uint32_t upperLimit;
    NmState state;
    NmRequestState requestState;
    bool communicationEnabled;
    bool remoteSleepIndicated;
    bool nodeDetectionActive;
    bool busLoadReduction;
    bool pduRxIndication = true;
    VKavrelEnvironment::CSupervisor* repeatMessageSupervisor;
    NmNodeConfig config;
    NmPdu txPdu;
    std::set<std::uint8_t> detectedNodes;
};

// A new protocol owned by the caller, or null when no memory is left.
VKavrelProtocol* CreateProtocol(VKavrelEnvironment* env, const NmNodeConfig& config);
