// Supervisors on host timers: the deadlines that the protocol (and the node layer's
// interaction-layer sleep control) obtain from CreateSupervisor. Times are signed 64-bit
// nanoseconds of simulation time.
#pragma once

#include <cstdint>
#include <new>

#include "host/tesk_timer.h"
#include "protocol/kavrel_environment.h"

class TeskService;

// A deadline on its own host timer. The timer is owned and released by the destructor;
// service and sink are not owned and must outlive the supervisor. A supervisor lives either
// on the heap or in storage its node layer keeps for it beside the protocol (so that what a
// received frame touches sits together); delete handles both.
class VSupervisorImpl final : public VKavrelEnvironment::CSupervisor, public TeskOnTimerSink {
  public:
    // timer must not be null; the constructor makes this object the timer's sink.
    VSupervisorImpl(TeskService* service, std::int32_t kind, std::int64_t timeNs,
                    VKavrelEnvironment::ISupervisorSink* sink, TeskTimer* timer);
    ~VSupervisorImpl() override;
    VSupervisorImpl(const VSupervisorImpl&) = delete;
    VSupervisorImpl& operator=(const VSupervisorImpl&) = delete;

    void Start() override;
    void Stop() override;
    void Pause() override;
    void Resume() override;
    std::int32_t OnTimerEvent(std::int64_t nowNs) override;

    // Constructed in place in node-layer storage: slotInUse is that storage's flag, set
    // now and cleared by delete. Without this call the object came from new.
    void MarkInStorage(bool* slotInUse_) {
        slotInUse = slotInUse_;
        *slotInUse = true;
    }
    // Runs the destructor, then frees heap memory or gives the node layer's storage back.
    void operator delete(VSupervisorImpl* supervisor, std::destroying_delete_t);

    // Public: the script function that changes the IL sleep time writes `time`; a change
    // takes effect at the next Start.
    // What Start touches comes first, so that a restart reads as few lines as it can.
    TeskTimer* timer;
    TeskService* service;
    std::int64_t time;      // supervision time, ns
    std::int64_t deadline;  // running: absolute expiry; paused: remaining time; else 0
    bool paused;
    std::int32_t kind;
    VKavrelEnvironment::ISupervisorSink* sink;

  private:
    bool* slotInUse = nullptr;

    std::int64_t Now() const;
};

// The supervisor for a time of 0: does nothing and never expires.
class VSupervisorInactiveImpl final : public VKavrelEnvironment::CSupervisor {
  public:
    void Start() override {}
    void Stop() override {}
    void Pause() override {}
    void Resume() override {}
};
