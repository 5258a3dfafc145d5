// The protocol's environment for tests: a simulated clock, the protocol's one timer,
// supervisors that follow the supervisor contract, a verbosity filter for WriteLog and an
// ordered, time-stamped log of every call the protocol makes. A test schedules actions
// ("at t, do X"), advances the clock ("advance to t"; expiries fire in time order, ties in
// the order they were armed) and compares the log with the exact expected calls.
//
// This is the protocol's environment only, not a host: nothing here knows of host timers,
// buses or script callbacks. Times are signed 64-bit nanoseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "protocol/kavrel_environment.h"
#include "protocol/kavrel_protocol.h"
#include "tests/support/call_log.h"
#include "tests/support/event_queue.h"
#include "tests/support/scripted_supervisor.h"

namespace kavrel_test {

constexpr std::int64_t Ms(std::int64_t ms) {
    return ms * 1000000;
}

// Optional reactions inside indications, run after the call has been logged. Each may
// re-enter the protocol.
struct EnvironmentHooks {
    std::function<void()> prepareBusSleepModeInd;
    std::function<void()> networkModeInd;
    std::function<void()> networkStartInd;
    std::function<void()> busSleepModeInd;
    std::function<void(std::uint32_t canId, std::uint32_t nodeId, std::int32_t repeatRequest,
                       const std::uint8_t* data, std::uint32_t dlc)>
        pduRxInd;
    std::function<void(std::uint16_t* length, std::uint8_t* data)> preSendInd;
    std::function<void(std::int32_t indicated)> remoteSleepInd;
    std::function<void(std::uint8_t nodeId, std::uint8_t controlBitVector)> controlBitVectorInd;
    std::function<void(std::int32_t previous, std::int32_t current)> stateChangeNotification;
    std::function<void(std::uint32_t canId, std::uint32_t length, const std::uint8_t* data)>
        transmitPdu;
};

class ScriptedEnvironment final : public VKavrelEnvironment {
  public:
    ScriptedEnvironment() = default;
    // Supervisors still alive are detached: they stay valid objects that do nothing.
    ~ScriptedEnvironment();
    ScriptedEnvironment(const ScriptedEnvironment&) = delete;
    ScriptedEnvironment& operator=(const ScriptedEnvironment&) = delete;

    // The protocol that timer expiries (OnTimer) and automatic confirmations
    // (OnMessageTransmitted) go to; not owned, may be null.
    void Bind(VKavrelProtocol* protocol) { this->protocol = protocol; }

    // --- time ---
    std::int64_t Now() const { return queue.Now(); }
    // Runs action when the clock reaches timeNs (after what is already due then).
    void At(std::int64_t timeNs, std::function<void()> action);
    void AdvanceTo(std::int64_t timeNs) { queue.AdvanceTo(timeNs); }
    void AdvanceBy(std::int64_t durationNs) { queue.AdvanceTo(queue.Now() + durationNs); }

    // --- options ---
    // WriteLog lines with a level not above this reach MessageLines (initially 2).
    void SetVerbosity(std::int32_t level) { verbosity = level; }
    // CreateSupervisor yields null for this kind from now on.
    void FailSupervisor(SupervisorKind kind) { failingKinds.insert(std::int32_t(kind)); }
    // Confirms every transmitted PDU to the bound protocol delayNs after TransmitPdu.
    void SetAutoConfirm(bool enabled, std::int64_t delayNs = 0);
    EnvironmentHooks hooks;

    // --- observation ---
    CallLog& Log() { return log; }
    std::vector<std::string> Take(bool withEvents = true) { return log.Take(withEvents); }
    std::vector<std::string> TakeTimed(bool withEvents = true) { return log.TakeTimed(withEvents); }
    // Lines written to the message window, in order (formatted, at most 99 characters).
    const std::vector<std::string>& MessageLines() const { return messageLines; }
    bool TimerPending() const { return queue.IsPending(timerEvent); }
    // Absolute expiry of the pending timer; meaningful only while TimerPending.
    std::int64_t TimerDeadline() const { return queue.TimeOf(timerEvent); }
    // The live supervisor most recently created with kind, or null.
    ScriptedSupervisor* Supervisor(SupervisorKind kind) const;
    std::size_t LiveSupervisors() const { return supervisors.size(); }

    // --- VKavrelEnvironment ---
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
    CSupervisor* CreateSupervisor(std::int32_t kind, std::int64_t timeNs,
                                  ISupervisorSink* sink) override;

  private:
    void Record(std::string text) { log.Record(queue.Now(), std::move(text)); }
    void ArmTimer(std::int64_t absoluteNs);
    void TimerExpired();

    EventQueue queue;
    CallLog log;
    VKavrelProtocol* protocol = nullptr;
    std::int32_t verbosity = 2;
    std::set<std::int32_t> failingKinds;
    bool autoConfirm = false;
    std::int64_t confirmDelay = 0;
    EventQueue::EventId timerEvent = 0;
    std::vector<std::string> messageLines;
    std::vector<ScriptedSupervisor*> supervisors;  // live ones, in creation order
};

}  // namespace kavrel_test
