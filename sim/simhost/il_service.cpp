/*
 * Sends a node's periodic frames through the simulation scheduler and relays interaction-layer
 * events to observers. Each frame has its own Sender, an event source that queues the frame and
 * then schedules itself again; starting and stopping the service schedules or cancels these
 * sources. The activity flag is separate: changing it notifies listeners but neither starts nor
 * stops a Sender.
 */
#include "sim/simhost/il_service.h"

#include <algorithm>

namespace kavrel::sim {

// Sends one application frame periodically while the IL is started.
class IlService::Sender final : public EventHandler {
  public:
    // The scheduler is given this object's address, so a Sender must not move. The service holds
    // Senders by unique_ptr, which keeps the addresses stable when its vector grows.
    Sender(Scheduler& scheduler, CanBus& bus, BusMemberId member, const IlPeriodicFrame& frame)
        : scheduler_(scheduler),
          bus_(bus),
          member_(member),
          frame_(frame),
          source_(scheduler.AddSource(this)) {}
    ~Sender() { scheduler_.RemoveSource(source_); }

    void Start() { scheduler_.ScheduleIn(source_, frame_.offset); }
    void Stop() { scheduler_.Cancel(source_); }

    void OnEvent(SimTime) override {
        // The result of Queue is not used, so a full transmit queue does not end the cycle. With
        // offset 10 and period 100, frames are due at 10, 110 and 210 after the start.
        bus_.Queue(member_, frame_.frame);
        if (frame_.period > SimTime::Zero()) {
            scheduler_.ScheduleIn(source_, frame_.period);
        }
    }

  private:
    Scheduler& scheduler_;
    CanBus& bus_;
    BusMemberId member_;
    IlPeriodicFrame frame_;
    Scheduler::SourceId source_;
};

IlService::IlService(Scheduler& scheduler, CanBus& bus, BusMemberId member)
    : scheduler_(scheduler), bus_(bus), member_(member) {}

IlService::~IlService() = default;

std::int32_t IlService::IlStop() {
    // Counted and reported even when the service is already stopped; only the senders depend on
    // the state.
    stopCalls_++;
    if (callListener_ != nullptr) {
        callListener_->OnIlCall("IlStop");
    }
    if (started_) {
        started_ = false;
        for (auto& s : senders_) {
            s->Stop();
        }
    }
    return 0;
}

std::int32_t IlService::IlStart() {
    startCalls_++;
    if (callListener_ != nullptr) {
        callListener_->OnIlCall("IlStart");
    }
    if (!started_) {
        started_ = true;
        for (auto& s : senders_) {
            s->Start();
        }
    }
    return 0;
}

std::int32_t IlService::AddObserver(TeskNLSIfILObserver* observer) {
    if (observer == nullptr) {
        return 1;
    }
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
        observers_.push_back(observer);
    }
    return 0;
}

std::int32_t IlService::RemoveObserver(TeskNLSIfILObserver* observer) {
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it == observers_.end()) {
        return 1;
    }
    observers_.erase(it);
    return 0;
}

void IlService::AddPeriodicFrame(const IlPeriodicFrame& frame) {
    senders_.push_back(std::make_unique<Sender>(scheduler_, bus_, member_, frame));
    // A frame added to a running service counts its offset from now, not from the earlier IlStart.
    if (started_) {
        senders_.back()->Start();
    }
}

void IlService::SetActive(bool active, bool notify) {
    const bool changed = active != active_;
    // Stored before anyone is told, so a callback that queries the activity gets the new value.
    active_ = active;
    if (changed && callListener_ != nullptr) {
        callListener_->OnIlActivity(active);
    }
    if (changed && notify) {
        RaiseEvent(kIlEventActivityChanged);
    }
}

void IlService::RaiseEvent(std::int32_t event) {
    // An observer may remove itself while being told.
    const std::vector<TeskNLSIfILObserver*> observers = observers_;
    for (TeskNLSIfILObserver* o : observers) {
        // The live list is checked again because an earlier observer may have removed this one. An
        // observer added during the round first hears the next event.
        if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) {
            o->OnIlEvent(event);
        }
    }
}

void IlService::Reset() {
    // The call listener is not told of this stop, and the activity keeps its value.
    started_ = false;
    for (auto& s : senders_) {
        s->Stop();
    }
    startCalls_ = 0;
    stopCalls_ = 0;
}

}  // namespace kavrel::sim
