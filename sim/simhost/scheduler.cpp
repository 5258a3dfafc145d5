#include "sim/simhost/scheduler.h"

#include <algorithm>
#include <utility>

namespace kavrel::sim {

// Owns a posted action and its source; removes both once the action has run.
class Scheduler::PostedAction final : public EventHandler {
  public:
    PostedAction(Scheduler& scheduler, std::function<void()> action)
        : scheduler_(scheduler), action_(std::move(action)) {}

    void OnEvent(SimTime) override {
        // Take ownership of this object first: the action may post or reset freely. It is
        // stored under its source id, so finding it costs nothing however many are waiting.
        std::unique_ptr<PostedAction> self = std::move(scheduler_.posted_[source_]);
        scheduler_.RemoveSource(source_);
        std::function<void()> action = std::move(action_);
        if (action) {
            action();
        }
    }

    SourceId source_ = kNoSource;

  private:
    Scheduler& scheduler_;
    std::function<void()> action_;
};

Scheduler::Scheduler() {
    heap_.reserve(1024);
    sources_.reserve(256);
    handlers_.reserve(256);
}

Scheduler::~Scheduler() = default;

Scheduler::SourceId Scheduler::AddSource(EventHandler* handler, Source* storage) {
    SourceId id;
    if (!freeSources_.empty()) {
        id = freeSources_.back();
        freeSources_.pop_back();
    } else {
        id = static_cast<SourceId>(sources_.size());
        ownSlots_.emplace_back();
        sources_.push_back(&ownSlots_.back());
        handlers_.push_back(nullptr);
    }
    Source& own = ownSlots_[id];
    if (storage != nullptr) {
        // The id's generation goes along, so that entries of its earlier users stay stale.
        *storage = Source{};
        storage->generation = own.generation;
        sources_[id] = storage;
    }
    Source& source = *sources_[id];
    handlers_[id] = handler;
    source.inUse = true;
    source.pending = false;
    return id;
}

void Scheduler::RemoveSource(SourceId id) {
    if (id >= sources_.size() || !sources_[id]->inUse) {
        return;
    }
    Source& source = *sources_[id];
    DropPending(source);
    // The entry, if any, is orphaned now.
    if (source.hasEntry) {
        orphanEntries_++;
    }
    source.generation++;
    source.hasEntry = false;
    source.entryNs = kNoEntryNs;
    source.inUse = false;
    handlers_[id] = nullptr;
    // The owner's slot may go away now: the id's state moves back to the scheduler's.
    Source& own = ownSlots_[id];
    if (&own != &source) {
        own = source;
        sources_[id] = &own;
    }
    freeSources_.push_back(id);
}

void Scheduler::ScheduleSlow(SourceId id, SimTime at) {
    if (id >= sources_.size() || !sources_[id]->inUse) {
        return;
    }
    Source& source = *sources_[id];
    const std::int64_t timeNs = std::max(at, now_).ToNs();
    const std::uint64_t sequence = nextSequence_++;
    if (source.hasEntry) {
        // Earlier than the entry: orphan it and push a new one.
        orphanEntries_++;
        source.generation++;
    }
    source.pending = true;
    source.hasEntry = true;
    source.pendingNs = timeNs;
    source.pendingSequence = sequence;
    source.entryNs = timeNs;
    HeapPush(Entry{timeNs, sequence, id, source.generation});
    if (orphanEntries_ > 1024 && orphanEntries_ * 2 > heap_.size()) {
        PurgeOrphanEntries();
    }
}

bool Scheduler::IsPending(SourceId id) const {
    return id < sources_.size() && sources_[id]->inUse && sources_[id]->pending;
}

std::size_t Scheduler::PendingEvents() const {
    std::size_t pending = 0;
    for (const Source* source : sources_) {
        pending += source->inUse && source->pending ? 1 : 0;
    }
    return pending;
}

SimTime Scheduler::PendingTime(SourceId id) const {
    return IsPending(id) ? SimTime::Ns(sources_[id]->pendingNs) : SimTime::Max();
}

void Scheduler::Post(SimTime at, std::function<void()> action) {
    auto posted = std::make_unique<PostedAction>(*this, std::move(action));
    posted->source_ = AddSource(posted.get());
    const SourceId id = posted->source_;
    if (posted_.size() <= id) {
        posted_.resize(sources_.size());
    }
    posted_[id] = std::move(posted);
    ScheduleAt(id, at);
}

void Scheduler::PurgeOrphanEntries() {
    std::erase_if(heap_, [this](Entry& e) {
        Source& s = *sources_[e.source];
        if (!s.inUse || !s.hasEntry || s.generation != e.generation) {
            return true;
        }
        if (!s.pending) {
            s.hasEntry = false;
            s.entryNs = kNoEntryNs;
            return true;
        }
        // The heap is rebuilt anyway: deferred entries move to their time now.
        e.timeNs = s.pendingNs;
        e.sequence = s.pendingSequence;
        s.entryNs = s.pendingNs;
        return false;
    });
    HeapRebuild();
    orphanEntries_ = 0;
}

void Scheduler::HeapPush(const Entry& entry) {
    heap_.push_back(entry);
    std::size_t hole = heap_.size() - 1;
    while (hole > 0) {
        const std::size_t parent = (hole - 1) / kArity;
        if (!Before(entry, heap_[parent])) {
            break;
        }
        heap_[hole] = heap_[parent];
        hole = parent;
    }
    heap_[hole] = entry;
}

void Scheduler::HeapPopTop() {
    const Entry last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
        SiftDown(0, last);
    }
}

void Scheduler::SiftDown(std::size_t hole, const Entry& entry) {
    const std::size_t size = heap_.size();
    for (;;) {
        const std::size_t first = hole * kArity + 1;
        if (first >= size) {
            break;
        }
        const std::size_t end = std::min(first + kArity, size);
        std::size_t best = first;
        for (std::size_t child = first + 1; child < end; ++child) {
            if (Before(heap_[child], heap_[best])) {
                best = child;
            }
        }
        if (!Before(heap_[best], entry)) {
            break;
        }
        heap_[hole] = heap_[best];
        hole = best;
    }
    heap_[hole] = entry;
}

void Scheduler::HeapRebuild() {
    if (heap_.size() < 2) {
        return;
    }
    for (std::size_t i = (heap_.size() - 2) / kArity + 1; i-- > 0;) {
        const Entry entry = heap_[i];
        SiftDown(i, entry);
    }
}

bool Scheduler::SettleTop() {
    while (!heap_.empty()) {
        const Entry top = heap_.front();
        Source& s = *sources_[top.source];
        const bool owned = s.inUse && s.hasEntry && s.generation == top.generation;
        if (owned && s.pending && s.pendingNs == top.timeNs && s.pendingSequence == top.sequence) {
            return true;
        }
        if (!owned) {
            orphanEntries_--;
            HeapPopTop();
        } else if (!s.pending) {
            s.hasEntry = false;
            s.entryNs = kNoEntryNs;
            HeapPopTop();
        } else {
            // Moved later since the entry was pushed: the entry takes the pending key.
            s.entryNs = s.pendingNs;
            HeapReplaceTop(Entry{s.pendingNs, s.pendingSequence, top.source, s.generation});
        }
    }
    return false;
}

bool Scheduler::RunNext() {
    if (!SettleTop()) {
        return false;
    }
    RunTop();
    return true;
}

void Scheduler::RunTop() {
    const Entry entry = heap_.front();
    Source& source = *sources_[entry.source];
    // The entry stays on top, its source no longer pending (skipped when it surfaces). A handler
    // that schedules its own source again - a periodic timer, the bus's next phase - then
    // only moves it: one sift when it surfaces instead of a pop now and a push.
    source.pending = false;
    EventHandler* handler = handlers_[entry.source];
    eventsAtNow_ = entry.timeNs == now_.ToNs() ? eventsAtNow_ + 1 : 1;
    now_ = SimTime::Ns(entry.timeNs);
    eventsRun_++;
    running_ = entry.source;
    handler->OnEvent(now_);
    running_ = kNoSource;
}

std::uint64_t Scheduler::RunUntil(SimTime end) {
    std::uint64_t ran = 0;
    while (!StopRequested() && !stalled_ && SettleTop()) {
        const std::int64_t next = heap_.front().timeNs;
        if (next > end.ToNs()) {
            break;
        }
        if (next == now_.ToNs() && eventsAtNow_ >= instantEventLimit_) {
            stalled_ = true;
            break;
        }
        if (beforeEvent_ != nullptr) {
            beforeEvent_->BeforeEvent(SimTime::Ns(next));
            // The hook may have asked to stop, or scheduled or cancelled events.
            if (StopRequested() || !SettleTop() || heap_.front().timeNs != next) {
                continue;
            }
        }
        RunTop();
        ran++;
    }
    if (!StopRequested() && !stalled_ && end > now_) {
        now_ = end;
        eventsAtNow_ = 0;
    }
    return ran;
}

void Scheduler::Reset() {
    running_ = kNoSource;
    heap_.clear();
    orphanEntries_ = 0;
    for (Source* slot : sources_) {
        Source& s = *slot;
        if (s.pending || s.hasEntry) {
            s.pending = false;
            s.hasEntry = false;
            s.entryNs = kNoEntryNs;
            s.generation++;
        }
    }
    std::vector<std::unique_ptr<PostedAction>> posted = std::move(posted_);
    posted_.clear();
    for (auto& p : posted) {
        if (p != nullptr) {
            RemoveSource(p->source_);
        }
    }
    now_ = SimTime::Zero();
    eventsAtNow_ = 0;
    stalled_ = false;
    ClearStop();
}

}  // namespace kavrel::sim
