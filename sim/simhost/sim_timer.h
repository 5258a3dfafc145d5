// A host timer: one-shot, armed relative to the current simulation time, on the scheduler.
// Arm(0) fires after the current event; Arm on an armed timer moves its expiry; Cancel on
// an idle timer does nothing; once destroyed (ReleaseTimer) it never fires.
#pragma once

#include <cstdint>
#include <string>

#include "host/tesk_timer.h"
#include "sim/simhost/scheduler.h"

namespace kavrel::sim {

class SimNode;

// What Arm and Cancel touch fills the object's first cache line: the table pointer, the
// scheduler and the timer's own scheduler slot, held here rather than in the scheduler's
// table. The rest, read when the timer fires or is inspected, follows.
class alignas(64) SimTimer final : public TeskTimer, private EventHandler {
  public:
    // scheduler must outlive the timer; node and sink may be null and are not owned.
    SimTimer(Scheduler& scheduler, SimNode* node, TeskOnTimerSink* sink, std::string name);
    ~SimTimer();
    SimTimer(const SimTimer&) = delete;
    SimTimer& operator=(const SimTimer&) = delete;

    std::int32_t SetSink(TeskOnTimerSink* sink) override;
    // A negative delay is taken as 0. Always 0.
    std::int32_t Arm(std::int64_t delayNs) override;
    std::int32_t Cancel() override;

    bool Armed() const { return scheduler_.IsPending(source_); }
    SimTime Expiry() const { return scheduler_.PendingTime(source_); }
    const std::string& Name() const { return name_; }
    SimNode* Node() const { return node_; }
    std::uint64_t FireCount() const { return fired_; }
    // The scheduler source of its expiries (see Scheduler::Running).
    Scheduler::SourceId EventSource() const { return source_; }

  private:
    void OnEvent(SimTime now) override;

    Scheduler& scheduler_;
    Scheduler::Source slot_;
    Scheduler::SourceId source_;
    SimNode* node_;
    TeskOnTimerSink* sink_;
    std::string name_;
    std::uint64_t fired_ = 0;
};

}  // namespace kavrel::sim
