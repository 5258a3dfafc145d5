// A supervisor on the scripted clock that follows the supervisor contract to the letter:
// Stopped after creation; Start (re)runs the full time from any state; Stop forgets
// everything; Pause freezes the remaining time only while running with a deadline in the
// future; Resume runs again only when paused with time left; on expiry it is Stopped
// first and then tells its sink once. A time of 0 makes an inactive supervisor that stays
// Stopped whatever is called. Every call and the expiry are written to the call log.
#pragma once

#include <cstdint>
#include <functional>

#include "protocol/kavrel_environment.h"
#include "tests/support/call_log.h"
#include "tests/support/event_queue.h"

namespace kavrel_test {

class ScriptedSupervisor final : public VKavrelEnvironment::CSupervisor {
  public:
    enum class State { Stopped, Running, Paused };

    // queue and log are not owned and must outlive the supervisor unless Detach is called
    // first; sink is not owned. onDestroyed (may be empty) runs in the destructor.
    ScriptedSupervisor(EventQueue* queue, CallLog* log, std::int32_t kind, std::int64_t timeNs,
                       VKavrelEnvironment::ISupervisorSink* sink,
                       std::function<void(ScriptedSupervisor*)> onDestroyed);
    ~ScriptedSupervisor() override;
    ScriptedSupervisor(const ScriptedSupervisor&) = delete;
    ScriptedSupervisor& operator=(const ScriptedSupervisor&) = delete;

    void Start() override;
    void Stop() override;
    void Pause() override;
    void Resume() override;

    State GetState() const { return state; }
    bool IsInactive() const { return timeNs == 0; }
    std::int32_t Kind() const { return kind; }
    // Absolute expiry time while Running; 0 otherwise.
    std::int64_t Deadline() const { return state == State::Running ? deadline : 0; }
    // Frozen remaining time while Paused; 0 otherwise.
    std::int64_t Remaining() const { return state == State::Paused ? remaining : 0; }

    // The environment is going away: cancels the pending expiry and stops using queue and
    // log. The supervisor then does nothing more.
    void Detach();

  private:
    void Log(const char* operation);
    void Arm(std::int64_t durationNs);
    void Disarm();
    void Expire();

    EventQueue* queue;
    CallLog* log;
    std::int32_t kind;
    std::int64_t timeNs;
    VKavrelEnvironment::ISupervisorSink* sink;
    std::function<void(ScriptedSupervisor*)> onDestroyed;
    State state = State::Stopped;
    std::int64_t deadline = 0;
    std::int64_t remaining = 0;
    EventQueue::EventId expiry = 0;
};

}  // namespace kavrel_test
