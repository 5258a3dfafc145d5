#include "nodelayer/supervisor_impl.h"

#include "host/tesk_service.h"

VSupervisorImpl::VSupervisorImpl(TeskService* service_, std::int32_t kind_, std::int64_t timeNs,
                                 VKavrelEnvironment::ISupervisorSink* sink_, TeskTimer* timer_)
    : timer(timer_),
      service(service_),
      time(timeNs),
      deadline(0),
      paused(false),
      kind(kind_),
      sink(sink_) {
    timer->SetSink(this);
}

VSupervisorImpl::~VSupervisorImpl() {
    service->ReleaseTimer(timer);
}

void VSupervisorImpl::operator delete(VSupervisorImpl* supervisor, std::destroying_delete_t) {
    bool* slotInUse = supervisor->slotInUse;
    supervisor->~VSupervisorImpl();
    if (slotInUse != nullptr) {
        *slotInUse = false;
    } else {
        ::operator delete(supervisor);
    }
}

std::int64_t VSupervisorImpl::Now() const {
    std::int64_t now = 0;
    service->GetSimulationTime(&now);
    return now;
}

void VSupervisorImpl::Start() {
    paused = false;
    timer->Cancel();
    timer->Arm(time);
    // The host writes now straight into deadline (0 should it write nothing), which keeps
    // this restart, made twice per received frame, free of a stack frame.
    deadline = 0;
    service->GetSimulationTime(&deadline);
    deadline += time;
}

void VSupervisorImpl::Stop() {
    timer->Cancel();
    paused = false;
    deadline = 0;
}

void VSupervisorImpl::Pause() {
    const std::int64_t now = Now();
    if (deadline <= now || paused) {
        return;
    }
    deadline -= now;  // from here on: the remaining time
    timer->Cancel();
    paused = true;
}

void VSupervisorImpl::Resume() {
    if (!paused || deadline <= 0) {
        return;
    }
    paused = false;
    const std::int64_t remaining = deadline;
    timer->Arm(remaining);
    deadline = remaining + Now();
}

std::int32_t VSupervisorImpl::OnTimerEvent(std::int64_t /*nowNs*/) {
    deadline = 0;
    // The sink may restart or stop this supervisor from inside the call.
    sink->OnSupervisorExpired(kind);
    return 0;
}
