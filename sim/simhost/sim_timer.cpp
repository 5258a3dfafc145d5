#include "sim/simhost/sim_timer.h"

#include <utility>

namespace kavrel::sim {

SimTimer::SimTimer(Scheduler& scheduler, SimNode* node, TeskOnTimerSink* sink, std::string name)
    : scheduler_(scheduler),
      source_(scheduler.AddSource(this, &slot_)),
      node_(node),
      sink_(sink),
      name_(std::move(name)) {}

SimTimer::~SimTimer() {
    scheduler_.RemoveSource(source_);
}

std::int32_t SimTimer::SetSink(TeskOnTimerSink* sink) {
    sink_ = sink;
    return 0;
}

std::int32_t SimTimer::Arm(std::int64_t delayNs) {
    // The timer owns its source from construction to destruction.
    scheduler_.ScheduleInOwned(source_, slot_, delayNs < 0 ? 0 : delayNs);
    return 0;
}

std::int32_t SimTimer::Cancel() {
    scheduler_.CancelOwned(slot_);
    return 0;
}

void SimTimer::OnEvent(SimTime now) {
    fired_++;
    // The sink may release this timer; nothing of it is touched after the call.
    if (sink_ != nullptr) {
        sink_->OnTimerEvent(now.ToNs());
    }
}

}  // namespace kavrel::sim
