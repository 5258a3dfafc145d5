#include "tests/support/scripted_supervisor.h"

#include <string>
#include <utility>

namespace kavrel_test {

ScriptedSupervisor::ScriptedSupervisor(EventQueue* queue, CallLog* log, std::int32_t kind,
                                       std::int64_t timeNs,
                                       VKavrelEnvironment::ISupervisorSink* sink,
                                       std::function<void(ScriptedSupervisor*)> onDestroyed)
    : queue(queue),
      log(log),
      kind(kind),
      timeNs(timeNs),
      sink(sink),
      onDestroyed(std::move(onDestroyed)) {}

ScriptedSupervisor::~ScriptedSupervisor() {
    Log("Delete");
    Disarm();
    if (onDestroyed) {
        onDestroyed(this);
    }
}

void ScriptedSupervisor::Start() {
    Log("Start");
    if (IsInactive() || queue == nullptr) {
        return;
    }
    Disarm();
    Arm(timeNs);
}

void ScriptedSupervisor::Stop() {
    Log("Stop");
    Disarm();
    state = State::Stopped;
    deadline = 0;
    remaining = 0;
}

void ScriptedSupervisor::Pause() {
    Log("Pause");
    if (queue == nullptr || state != State::Running || deadline <= queue->Now()) {
        return;
    }
    remaining = deadline - queue->Now();
    Disarm();
    deadline = 0;
    state = State::Paused;
}

void ScriptedSupervisor::Resume() {
    Log("Resume");
    if (state != State::Paused || remaining <= 0) {
        return;
    }
    const std::int64_t left = remaining;
    remaining = 0;
    Arm(left);
}

void ScriptedSupervisor::Detach() {
    Disarm();
    queue = nullptr;
    log = nullptr;
    onDestroyed = nullptr;  // its owner is gone too
    state = State::Stopped;
}

void ScriptedSupervisor::Log(const char* operation) {
    if (log != nullptr && queue != nullptr) {
        log->Record(queue->Now(), std::string(operation) + "(" + KindName(kind) + ")");
    }
}

void ScriptedSupervisor::Arm(std::int64_t durationNs) {
    state = State::Running;
    deadline = queue->Now() + durationNs;
    expiry = queue->Schedule(deadline, [this] { Expire(); });
}

void ScriptedSupervisor::Disarm() {
    if (queue != nullptr && expiry != 0) {
        queue->Cancel(expiry);
    }
    expiry = 0;
}

void ScriptedSupervisor::Expire() {
    expiry = 0;
    state = State::Stopped;
    deadline = 0;
    log->Record(queue->Now(), "> Expired(" + KindName(kind) + ")");
    // The sink may delete this supervisor: nothing of it is touched after the call.
    sink->OnSupervisorExpired(kind);
}

}  // namespace kavrel_test
