/*
 * Runs events in time order on a simulated clock. A source registers a handler; ScheduleAt pushes
 * an entry for it onto a heap, and RunNext or RunUntil pops the entry, moves the clock to its time
 * and calls the handler. Cancelling or rescheduling leaves the old entry in the heap, but the
 * source's generation moves on, so the entry no longer matches and is skipped when it surfaces.
 * staleEntries_ counts these leftovers and has to be kept in step wherever one is dropped. Post
 * wraps a one-shot action in a temporary source.
 */
#include "sim/scheduler.h"

#include <algorithm>
#include <utility>

namespace kavrel::sim {

// Owns a posted action and its source; removes both once the action has run.
class Scheduler::PostedAction final : public EventHandler {
  public:
    PostedAction(Scheduler& scheduler, std::function<void()> action)
        : scheduler_(scheduler), action_(std::move(action)) {}

    void OnEvent(SimTime) override {
        // Take ownership of this object first: the action may post or reset freely.
        std::unique_ptr<PostedAction> self;
        auto& posted = scheduler_.posted_;
        auto it = std::find_if(posted.begin(), posted.end(),
                               [this](const auto& p) { return p.get() == this; });
        if (it != posted.end()) {
            // Without self, the erase would destroy this object while its members are still needed
            // below.
            self = std::move(*it);
            posted.erase(it);
        }
        scheduler_.RemoveSource(source_);
        std::function<void()> action = std::move(action_);
        if (action) {
            action();
        }
    }

    // Set by Post after construction, because AddSource needs the object's address first.
    SourceId source_ = kNoSource;

  private:
    Scheduler& scheduler_;
    std::function<void()> action_;
};

Scheduler::Scheduler() {
    heap_.reserve(1024);
    sources_.reserve(256);
}

Scheduler::~Scheduler() = default;

Scheduler::SourceId Scheduler::AddSource(EventHandler* handler) {
    SourceId id;
    if (!freeSources_.empty()) {
        id = freeSources_.back();
        freeSources_.pop_back();
    } else {
        id = static_cast<SourceId>(sources_.size());
        sources_.emplace_back();
    }
    // generation is not reset: in a reused slot it keeps entries left by the previous owner from
    // matching.
    Source& source = sources_[id];
    source.handler = handler;
    source.inUse = true;
    source.pending = false;
    return id;
}

void Scheduler::RemoveSource(SourceId id) {
    if (id >= sources_.size() || !sources_[id].inUse) {
        return;
    }
    Source& source = sources_[id];
    DropPending(source);
    source.generation++;
    source.inUse = false;
    source.handler = nullptr;
    freeSources_.push_back(id);
}

void Scheduler::DropPending(Source& source) {
    if (source.pending) {
        source.pending = false;
        source.generation++;
        staleEntries_++;
    }
}

void Scheduler::ScheduleAt(SourceId id, SimTime at) {
    if (id >= sources_.size() || !sources_[id].inUse) {
        return;
    }
    Source& source = sources_[id];
    DropPending(source);
    // A time in the past is raised to now_, so that running the event cannot turn the clock back:
    // at 8 ns, a request for 5 ns runs at 8 ns.
    const std::int64_t timeNs = std::max(at, now_).ToNs();
    source.pending = true;
    source.pendingNs = timeNs;
    heap_.push_back(Entry{timeNs, nextSequence_++, id, source.generation});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    // Purges only when more than half of the heap is stale: 1025 stale entries trigger it at a
    // heap size of 2049 (2050 > 2049) but not at 2050.
    if (staleEntries_ > 1024 && staleEntries_ * 2 > heap_.size()) {
        PurgeStaleEntries();
    }
}

void Scheduler::Cancel(SourceId id) {
    if (id < sources_.size() && sources_[id].inUse) {
        DropPending(sources_[id]);
    }
}

bool Scheduler::IsPending(SourceId id) const {
    return id < sources_.size() && sources_[id].inUse && sources_[id].pending;
}

SimTime Scheduler::PendingTime(SourceId id) const {
    return IsPending(id) ? SimTime::Ns(sources_[id].pendingNs) : SimTime::Max();
}

void Scheduler::Post(SimTime at, std::function<void()> action) {
    auto posted = std::make_unique<PostedAction>(*this, std::move(action));
    posted->source_ = AddSource(posted.get());
    const SourceId id = posted->source_;
    posted_.push_back(std::move(posted));
    ScheduleAt(id, at);
}

void Scheduler::PurgeStaleEntries() {
    std::erase_if(heap_, [this](const Entry& e) {
        const Source& s = sources_[e.source];
        return !s.inUse || !s.pending || s.generation != e.generation;
    });
    std::make_heap(heap_.begin(), heap_.end(), Later{});
    staleEntries_ = 0;
}

// When this returns false, out may hold a stale entry and must not be used.
bool Scheduler::PopLive(Entry& out) {
    while (!heap_.empty()) {
        std::pop_heap(heap_.begin(), heap_.end(), Later{});
        out = heap_.back();
        heap_.pop_back();
        const Source& s = sources_[out.source];
        if (s.inUse && s.pending && s.generation == out.generation) {
            return true;
        }
        staleEntries_--;
    }
    return false;
}

bool Scheduler::RunNext() {
    Entry entry;
    if (!PopLive(entry)) {
        return false;
    }
    Source& source = sources_[entry.source];
    // Cleared before the call, so that a handler rescheduling its own source does not make
    // DropPending count an entry that has already left the heap.
    source.pending = false;
    // Copied out because the handler may add sources, which can move sources_ and leave the
    // reference dangling.
    EventHandler* handler = source.handler;
    now_ = SimTime::Ns(entry.timeNs);
    eventsRun_++;
    handler->OnEvent(now_);
    return true;
}

std::uint64_t Scheduler::RunUntil(SimTime end) {
    std::uint64_t ran = 0;
    while (!stopRequested_ && !heap_.empty()) {
        // Skip stale entries at the top so that the time check sees a live event.
        const Entry& top = heap_.front();
        const Source& s = sources_[top.source];
        if (!(s.inUse && s.pending && s.generation == top.generation)) {
            std::pop_heap(heap_.begin(), heap_.end(), Later{});
            heap_.pop_back();
            staleEntries_--;
            continue;
        }
        if (top.timeNs > end.ToNs()) {
            break;
        }
        RunNext();
        ran++;
    }
    // After a stop the clock stays at the last event run; otherwise it advances to end even when
    // nothing was due.
    if (!stopRequested_ && end > now_) {
        now_ = end;
    }
    return ran;
}

void Scheduler::Reset() {
    heap_.clear();
    staleEntries_ = 0;
    // The heap is already empty, so DropPending is not used here: it would count stale entries
    // that do not exist.
    for (Source& s : sources_) {
        if (s.pending) {
            s.pending = false;
            s.generation++;
        }
    }
    std::vector<std::unique_ptr<PostedAction>> posted = std::move(posted_);
    posted_.clear();
    for (auto& p : posted) {
        RemoveSource(p->source_);
    }
    now_ = SimTime::Zero();
    stopRequested_ = false;
}

}  // namespace kavrel::sim
