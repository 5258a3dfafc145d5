// The node layer: one object per simulated node, binding one NM protocol instance to the
// host. Toward the host it is the node layer (measurement init/start/stop/end), the
// receiver of the node's CAN frames and timer events, a user and observer of the node's
// interaction layer (IL) and the provider of the test-control service registration.
// Toward the protocol it is the environment and the sink of the IL sleep supervisor.
// All operations run on the host's one thread; script callbacks run synchronously inside
// them and may re-enter the protocol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/tesk_can.h"
#include "host/tesk_module.h"
#include "host/tesk_nl_service.h"
#include "host/tesk_timer.h"
#include "nodelayer/nm_callback_table.h"
#include "nodelayer/supervisor_impl.h"
#include "protocol/kavrel_environment.h"
#include "protocol/kavrel_protocol.h"

// Created by the module's CreateObject and destroyed only through Destroy (which
// ReleaseObject calls), so its destructor is private. Members are public: the script
// functions and the test-control service read protocol, verbosity and ilSleepSupervisor.
// One allocation holds what a received NM PDU touches: first the base classes' table
// pointers, the protocol pointer and the script handles, and in a line-aligned block
// inside the object the Timeout and RemoteSleep supervisors and the protocol (storage
// below); the rest apart. The object itself has the default alignment: a host that
// destroys it without freeing frees the storage with the plain delete.
class VNMNodeLayerApi final : public TeskNodeLayerApi,
                              public TeskOnCanMessage,
                              public TeskOnTimerSink,
                              public VKavrelEnvironment,
                              public TeskNLServiceApi,
                              public TeskNLSIfIL::TeskNLSIfILObserver,
                              public VKavrelEnvironment::ISupervisorSink {
  public:
    // service and node are not owned and must outlive the node layer. can may be null
    // (the node's bus is not a CAN bus); when present it is given back by the destructor.
    // Creates the node's host timer (which may fail; the measurement is then refused).
    VNMNodeLayerApi(TeskService* service, TeskCan* can, TeskNode* node);
    VNMNodeLayerApi(const VNMNodeLayerApi&) = delete;
    VNMNodeLayerApi& operator=(const VNMNodeLayerApi&) = delete;

    // TeskNodeLayerApi
    std::int32_t GetNode(TeskNode** nodeOut) override;
    // 0; 2 when the host is not in standard mode; 7 when the node cannot run NM (no CAN
    // bus or timer, a configuration refused, a message cycle time of 0, ...).
    std::int32_t InitMeasurement() override;
    // 0; 101 for a configuration without NM range or node id; else AbortMeasurement's result.
    std::int32_t StartMeasurement() override;
    std::int32_t StopMeasurement() override;
    std::int32_t EndMeasurement() override;
    // Runs the destructor; bit 0 of flags set also frees the storage (it came from new).
    void Destroy(std::uint32_t flags) override;
    std::int32_t QueryNodeLayerFlag() override;

    // TeskOnCanMessage, TeskOnTimerSink: forwarded to the protocol while it exists.
    std::int32_t OnCanMessage(std::int64_t timeNs, std::uint32_t unusedA, std::uint8_t direction,
                              std::uint32_t canId, std::uint32_t unusedB, std::uint8_t dlc,
                              const std::uint8_t* data) override;
    std::int32_t OnTimerEvent(std::int64_t nowNs) override;

    // VKavrelEnvironment. TransmitPdu returns the host's result; when the host refuses
    // the frame it writes a level-1 "Error: ..." line, once per NM state and measurement.
    std::int32_t TransmitPdu(std::uint32_t canId, std::uint32_t length,
                             const std::uint8_t* data) override;
    void SetTimer(std::int64_t timeNs) override;
    void SetTimerAt(std::int64_t timeNs) override;
    void CancelTimer() override;
    std::int64_t GetTime() override;
    void WriteLog(std::int32_t level, const char* format, std::int32_t value) override;
    void PrepareBusSleepModeInd() override;
    void NetworkModeInd() override;
    void NetworkStartInd() override;
    void BusSleepModeInd() override;
    void PduRxInd(std::uint32_t canId, std::uint32_t nodeId, std::int32_t repeatMessageRequest,
                  const std::uint8_t* data, std::uint32_t dlc) override;
    void PreSendInd(std::uint16_t* length, std::uint8_t* data) override;
    void RemoteSleepInd(std::int32_t indicated) override;
    void ControlBitVectorInd(std::uint8_t nodeId, std::uint8_t controlBitVector) override;
    void StateChangeNotification(std::int32_t previousState, std::int32_t currentState) override;
    // A new supervisor owned by the caller; null when the host gives no timer.
    VKavrelEnvironment::CSupervisor* CreateSupervisor(
        std::int32_t kind, std::int64_t timeNs, VKavrelEnvironment::ISupervisorSink* sink) override;

    // TeskNLServiceApi
    std::int32_t RegisterServices() override;
    std::int32_t AcquireServices() override;
    std::int32_t ReleaseServices() override;
    std::int32_t UnregisterServices() override;
    std::int32_t IgnoredCallA(std::int32_t a, std::int32_t b) override;
    std::int32_t IgnoredCallB(std::int32_t a, std::int32_t b) override;
    std::int32_t IgnoredCallC(std::int32_t a) override;

    // TeskNLSIfIL::TeskNLSIfILObserver: 0 requests the network, 1 re-evaluates the IL
    // sleep countdown, others are logged at level 4.
    void OnIlEvent(std::int32_t event) override;

    // ISupervisorSink of the IL sleep supervisor: kind 0 releases the network.
    void OnSupervisorExpired(std::int32_t kind) override;

    // Starts the IL sleep countdown while the IL is idle, stops it otherwise.
    void UpdateIlSleepSupervisor();

    // Looks up rowCount callbacks of table into handles (same indices). -1 when the host
    // offers no lookup (handles untouched), else the number of mandatory callbacks missing.
    std::int32_t LookupCallbacks(const NmCallbackEntry* table, std::int32_t rowCount,
                                 TeskScriptFunction** handles);

    VKavrelProtocol* protocol;  // owned; from InitMeasurement to EndMeasurement
    std::array<TeskScriptFunction*, kNmCallbackCount> callbackHandles;
    TeskNLSIfIL* ilService;                              // from AcquireServices; not owned
    VKavrelEnvironment::CSupervisor* ilSleepSupervisor;  // owned; null without IL
    bool initialStart;
    TeskCanReceiver* canReceiver;
    TeskService* service;
    TeskNode* node;
    TeskCan* can;
    TeskTimer* timer;  // the protocol's single timer; null when the host gave none
    std::int32_t verbosity;
    bool standardMode;

  private:
    // Ends whatever a measurement left behind (supervisors, callback handles, CAN
    // receiver, bus-registry entry, protocol, IL observer), then releases the IL sleep
    // supervisor, the timer and the bus interface.
    ~VNMNodeLayerApi();

    // Node name read from the host into a 33-byte buffer (empty when unavailable).
    void ReadNodeName(char (&name)[33]);
    // Writes text (not a format) through WriteLog when level passes the verbosity.
    void WriteLogText(std::int32_t level, const char* text);
    // Writes an "Error: ..." line for this node regardless of the verbosity.
    void WriteNodeError(const char* format, const char* nodeName);
    // The level-1 line for an NM PDU the host refused, unless written before in this state.
    void ReportRefusedPdu(std::uint32_t canId);
    void ReleaseCallbackHandles();
    void RemoveCanReceiver();
    void DeleteProtocol();

    // Bit n: a refused NM PDU in reported state n was reported in this measurement.
    std::uint32_t refusedPduStates = 0;

    // In-place storage for the protocol and its supervisors and for the IL sleep
    // supervisor. Whatever finds its storage taken (a second protocol, say) goes to the
    // heap instead; ownership and deletion stay as they are either way.
    enum SupervisorSlot {
        kSlotTimeout,
        kSlotRemoteSleep,
        kSlotRepeatMessage,
        kSlotIlSleep,
        kSlotCount
    };
    struct SupervisorStorage {
        alignas(VSupervisorImpl) unsigned char bytes[sizeof(VSupervisorImpl)];
    };
    // Line-aligned: the two supervisors every received NM PDU restarts take two lines,
    // the protocol's first line holds the rest of what it reads.
    struct alignas(64) LocalStorage {
        SupervisorStorage supervisors[kSlotCount];
        alignas(VKavrelProtocol) unsigned char protocol[sizeof(VKavrelProtocol)];
    };
    // The slot for a supervisor of this kind and sink, or -1 for the heap.
    std::int32_t SupervisorSlotFor(std::int32_t kind,
                                   VKavrelEnvironment::ISupervisorSink* sink) const;
    VKavrelProtocol* NewProtocol(const NmNodeConfig& config);
    static LocalStorage* AlignedLocalStorage(unsigned char* bytes, std::size_t size);

    unsigned char localBytes[sizeof(LocalStorage) + alignof(LocalStorage) - 1];
    LocalStorage* local;  // in localBytes, at its first line boundary
    bool supervisorInUse[kSlotCount] = {};
    bool protocolInStorage = false;
};
