/*
 * Plays the environment of the protocol under test: it logs the calls it receives as text and
 * passes many of them on to a hook if the test has set one. Entries are logged before their hook
 * runs, so whatever a hook triggers appears after them. The timer and the transmit confirmations
 * are actions on the simulated queue, which call back into protocol when the clock reaches them.
 * Supervisors are created here and listed for as long as they exist.
 */
#include "tests/support/scripted_environment.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace kavrel_test {

namespace {

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// A null pointer is logged as "null" and never reaches HexBytes, which reads through it.
std::string Bytes(const std::uint8_t* data, std::uint32_t count) {
    return data == nullptr ? std::string("null") : HexBytes(data, count);
}

}  // namespace

// Supervisors that are still listed carry a callback into this object, so they are detached before
// it goes away.
ScriptedEnvironment::~ScriptedEnvironment() {
    for (ScriptedSupervisor* supervisor : supervisors) {
        supervisor->Detach();
    }
}

// Scripted actions share the queue with the timer and the confirmations; at equal times, the one
// scheduled first runs first.
void ScriptedEnvironment::At(std::int64_t timeNs, std::function<void()> action) {
    queue.Schedule(timeNs, std::move(action));
}

// Applies to later transmissions only, as confirmations already queued keep their time.
void ScriptedEnvironment::SetAutoConfirm(bool enabled, std::int64_t delayNs) {
    autoConfirm = enabled;
    confirmDelay = delayNs;
}

// Searches from the newest, so after a supervisor has been created again the latest of its kind is
// found. Null if there is none.
ScriptedSupervisor* ScriptedEnvironment::Supervisor(SupervisorKind kind) const {
    for (auto it = supervisors.rbegin(); it != supervisors.rend(); ++it) {
        if ((*it)->Kind() == std::int32_t(kind)) {
            return *it;
        }
    }
    return nullptr;
}

std::int32_t ScriptedEnvironment::TransmitPdu(std::uint32_t canId, std::uint32_t length,
                                              const std::uint8_t* data) {
    // The log shows at most 8 bytes but the full length: a length of 12 is logged as 12 with 8
    // bytes. The confirmation reports the capped value.
    const std::uint32_t shown = std::min<std::uint32_t>(length, 8u);
    Record("TransmitPdu(" + Hex(canId) + "," + std::to_string(length) + "," + Bytes(data, shown) +
           ")");
    if (hooks.transmitPdu) {
        hooks.transmitPdu(canId, length, data);
    }
    // Checked after the hook, so a hook can switch the confirmation on or off for this very frame.
    if (autoConfirm) {
        std::array<std::uint8_t, 8> frame{};
        if (data != nullptr) {
            std::copy(data, data + 8, frame.begin());
        }
        // Goes through the queue even with a delay of 0, so the protocol is not called back from
        // within its own TransmitPdu. The frame is captured by value because the caller may reuse
        // its buffer before then.
        queue.Schedule(queue.Now() + confirmDelay, [this, canId, shown, frame] {
            Record("> Confirm(" + Hex(canId) + ")");
            if (protocol != nullptr) {
                protocol->OnMessageTransmitted(queue.Now(), canId, shown, frame.data());
            }
        });
    }
    return 0;
}

// Takes a delay, whereas SetTimerAt takes a point in time: at 100 ms, SetTimer with 20 ms and
// SetTimerAt with 120 ms arm the same expiry.
void ScriptedEnvironment::SetTimer(std::int64_t timeNs) {
    Record("SetTimer(" + FormatDuration(timeNs) + ")");
    ArmTimer(queue.Now() + timeNs);
}

void ScriptedEnvironment::SetTimerAt(std::int64_t timeNs) {
    Record("SetTimerAt(" + FormatDuration(timeNs) + ")");
    ArmTimer(timeNs);
}

void ScriptedEnvironment::CancelTimer() {
    Record("CancelTimer()");
    queue.Cancel(timerEvent);
    // 0 never names an event, so cancelling again does nothing to the queue.
    timerEvent = 0;
}

std::int64_t ScriptedEnvironment::GetTime() {
    // Time queries are part of the log too, so an additional one changes the sequence a test
    // compares.
    Record("GetTime()");
    return queue.Now();
}

void ScriptedEnvironment::WriteLog(std::int32_t level, const char* format, std::int32_t value) {
    // Holds up to 99 characters; snprintf cuts longer messages.
    char line[100] = "(null)";
    if (format != nullptr) {
        std::snprintf(line, sizeof line, format, value);
    }
    Record("WriteLog(" + std::to_string(level) + "," + line + ")");
    // The call log gets every message, messageLines only those up to the set level: with verbosity
    // 1, a message of level 2 appears in the call log alone.
    if (format != nullptr && level <= verbosity) {
        messageLines.emplace_back(line);
    }
}

void ScriptedEnvironment::PrepareBusSleepModeInd() {
    Record("PrepareBusSleepModeInd()");
    if (hooks.prepareBusSleepModeInd) {
        hooks.prepareBusSleepModeInd();
    }
}

void ScriptedEnvironment::NetworkModeInd() {
    Record("NetworkModeInd()");
    if (hooks.networkModeInd) {
        hooks.networkModeInd();
    }
}

void ScriptedEnvironment::NetworkStartInd() {
    Record("NetworkStartInd()");
    if (hooks.networkStartInd) {
        hooks.networkStartInd();
    }
}

void ScriptedEnvironment::BusSleepModeInd() {
    Record("BusSleepModeInd()");
    if (hooks.busSleepModeInd) {
        hooks.busSleepModeInd();
    }
}

void ScriptedEnvironment::PduRxInd(std::uint32_t canId, std::uint32_t nodeId,
                                   std::int32_t repeatMessageRequest, const std::uint8_t* data,
                                   std::uint32_t dlc) {
    Record("PduRxInd(" + Hex(canId) + "," + std::to_string(nodeId) + "," +
           std::to_string(repeatMessageRequest) + "," + Bytes(data, 8) + "," + std::to_string(dlc) +
           ")");
    if (hooks.pduRxInd) {
        hooks.pduRxInd(canId, nodeId, repeatMessageRequest, data, dlc);
    }
}

void ScriptedEnvironment::PreSendInd(std::uint16_t* length, std::uint8_t* data) {
    // Logs length and data as they were before the hook, which gets the same pointers and may
    // change both for the caller.
    Record("PreSendInd(" + (length == nullptr ? std::string("null") : std::to_string(*length)) +
           "," + Bytes(data, 8) + ")");
    if (hooks.preSendInd) {
        hooks.preSendInd(length, data);
    }
}

void ScriptedEnvironment::RemoteSleepInd(std::int32_t indicated) {
    Record("RemoteSleepInd(" + std::to_string(indicated) + ")");
    if (hooks.remoteSleepInd) {
        hooks.remoteSleepInd(indicated);
    }
}

void ScriptedEnvironment::ControlBitVectorInd(std::uint8_t nodeId, std::uint8_t controlBitVector) {
    char cbv[8];
    // Two digits always, so 5 is logged as 0x05, unlike the identifiers formatted by Hex.
    std::snprintf(cbv, sizeof cbv, "0x%02x", controlBitVector);
    Record("ControlBitVectorInd(" + std::to_string(nodeId) + "," + cbv + ")");
    if (hooks.controlBitVectorInd) {
        hooks.controlBitVectorInd(nodeId, controlBitVector);
    }
}

void ScriptedEnvironment::StateChangeNotification(std::int32_t previousState,
                                                  std::int32_t currentState) {
    Record("StateChangeNotification(" + std::to_string(previousState) + "," +
           std::to_string(currentState) + ")");
    if (hooks.stateChangeNotification) {
        hooks.stateChangeNotification(previousState, currentState);
    }
}

VKavrelEnvironment::CSupervisor* ScriptedEnvironment::CreateSupervisor(std::int32_t kind,
                                                                       std::int64_t timeNs,
                                                                       ISupervisorSink* sink) {
    // Lets a test make creation fail for chosen kinds. The attempt is still logged, for example as
    // "CreateSupervisor(Timeout,640ms)=null", but nothing is added to the list.
    const bool fails = failingKinds.count(kind) != 0;
    Record("CreateSupervisor(" + KindName(kind) + "," + FormatDuration(timeNs) + ")" +
           (fails ? "=null" : ""));
    if (fails) {
        return nullptr;
    }
    // The list only refers to the supervisor and never deletes it. The callback takes it out by
    // address, so that Supervisor and the destructor do not meet a dangling pointer.
    auto* supervisor =
        new ScriptedSupervisor(&queue, &log, kind, timeNs, sink, [this](ScriptedSupervisor* gone) {
            supervisors.erase(std::remove(supervisors.begin(), supervisors.end(), gone),
                              supervisors.end());
        });
    supervisors.push_back(supervisor);
    return supervisor;
}

void ScriptedEnvironment::ArmTimer(std::int64_t absoluteNs) {
    // One timer: a new arming replaces whatever expiry was pending.
    queue.Cancel(timerEvent);
    // The id is kept so that CancelTimer or the next arming can remove this expiry.
    timerEvent = queue.Schedule(absoluteNs, [this] { TimerExpired(); });
}

void ScriptedEnvironment::TimerExpired() {
    // Cleared before OnTimer is called, because the protocol may arm the timer again in there;
    // clearing it afterwards would lose the new id and leave that expiry impossible to cancel.
    timerEvent = 0;
    Record("> OnTimer");
    if (protocol != nullptr) {
        protocol->OnTimer(queue.Now());
    }
}

}  // namespace kavrel_test
