// The discrete-event core: a binary min-heap of events ordered by (time, insertion sequence),
// so that events at the same time run first-in first-out and two identical runs are identical.
//
// Events belong to sources. A source is a reusable slot with one handler and at most one
// pending event; scheduling it again moves that event, cancelling or removing it drops it.
// Cancellation is O(1) and touches only the source: a source keeps at most one current heap
// entry (hasEntry), which is skipped when it surfaces while the source is not pending. Every
// source carries a generation number and each heap entry remembers the generation it was
// made for; an entry left behind by a generation change (an event moved earlier, a source
// removed) is an orphan, skipped when popped and purged in bulk once orphans outnumber the
// other entries. Current entries are bounded by the sources, orphans by that purge. Moving an event
// later - a deadline restarted by every received frame - is O(1) too: the source keeps its heap
// entry and the new time, and the entry is moved to that time (with the sequence number
// of the rescheduling, so the order is the same as if it had been pushed then) only when
// it reaches the top. An event that runs leaves its entry on top, so a handler that
// schedules its own source again (a periodic timer, the bus's next phase) costs one sift
// when the entry surfaces. After the heap and the source table have grown to their working
// size, scheduling allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "sim/simhost/sim_time.h"

namespace kavrel::sim {

class EventHandler {
  public:
    // The source's event is due; now is its time. The handler may schedule, cancel or
    // remove any source, its own included.
    virtual void OnEvent(SimTime now) = 0;

  protected:
    ~EventHandler() = default;
};

// Told the time of each event before RunUntil runs it (a live run waits for the wall clock
// here). It may schedule, cancel or request a stop; RunUntil then looks at the heap again.
class BeforeEventHook {
  public:
    virtual void BeforeEvent(SimTime next) = 0;

  protected:
    ~BeforeEventHook() = default;
};

class Scheduler {
  public:
    using SourceId = std::uint32_t;
    static constexpr SourceId kNoSource = 0xFFFFFFFFu;
    // A source's entryNs while it has no heap entry: later than any entry's time, so that
    // "the entry is earlier than the new time" alone tells that an entry exists.
    static constexpr std::int64_t kNoEntryNs = INT64_MAX;

    // A source owns at most one heap entry (hasEntry, with the source's generation). The
    // entry is live while the source is pending; its key may be earlier than the pending
    // event's (pendingNs, pendingSequence), never later.
    // 32 bytes, so that a slot never straddles two cache lines and a re-arm touches one
    // line; the handler, needed only when the event runs, lives in handlers_. A source's
    // owner may keep the slot in its own object (AddSource with storage), so that its
    // re-arms touch nothing but that object and the scheduler's counters.
    struct Source {
        std::int64_t pendingNs = 0;
        std::uint64_t pendingSequence = 0;
        std::int64_t entryNs = kNoEntryNs;  // the entry's time; kNoEntryNs without one
        std::uint32_t generation = 0;
        bool pending = false;
        bool inUse = false;
        bool hasEntry = false;
    };
    static_assert(sizeof(Source) == 32);

    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // A new source whose events go to handler (not owned; must outlive the source). With
    // storage, the source's slot is that object (not owned; it must stay where it is until
    // RemoveSource); without, the scheduler keeps one.
    SourceId AddSource(EventHandler* handler, Source* storage = nullptr);
    // The source's pending event never runs; the id may be handed out again later.
    void RemoveSource(SourceId id);

    // Sets the source's one pending event to at, replacing an earlier one. A time before
    // Now() is taken as Now(). Events at the same time run in the order they were scheduled,
    // so scheduling at Now() runs after everything already due at Now().
    void ScheduleAt(SourceId id, SimTime at) {
        if (id < sources_.size()) {
            Source& source = *sources_[id];
            const std::int64_t timeNs = at.ToNs() > now_.ToNs() ? at.ToNs() : now_.ToNs();
            // Moved later (a restarted deadline): the heap entry stays where it is.
            if (source.inUse && source.hasEntry && source.entryNs <= timeNs) {
                source.pending = true;
                source.pendingNs = timeNs;
                source.pendingSequence = nextSequence_++;
                return;
            }
        }
        ScheduleSlow(id, at);
    }
    void ScheduleIn(SourceId id, SimTime delay) { ScheduleAt(id, now_.SaturatingAdd(delay)); }
    // Drops the pending event, if any.
    void Cancel(SourceId id) {
        if (id < sources_.size() && sources_[id]->inUse) {
            DropPending(*sources_[id]);
        }
    }
    // The same two operations for a caller that owns a live source (from AddSource, not
    // removed) and holds its slot: no checks of the id, no look-up of the slot, and the
    // delay is not negative. A timer restarted on every received frame makes both calls
    // each time, so they are kept to a few instructions.
    void CancelOwned(Source& source) { DropPending(source); }
    void ScheduleInOwned(SourceId id, Source& source, std::int64_t delayNs) {
        // Now and the delay are not negative, so the sum can only overflow upwards.
        std::int64_t timeNs;
        if (__builtin_add_overflow(now_.ToNs(), delayNs, &timeNs)) {
            timeNs = SimTime::Max().ToNs();
        }
        // Strictly earlier: without an entry entryNs is kNoEntryNs, which no time exceeds
        // (an entry at the very time takes the slow path, with the same result).
        if (source.entryNs < timeNs) {
            source.pending = true;
            source.pendingNs = timeNs;
            source.pendingSequence = nextSequence_++;
            return;
        }
        ScheduleSlow(id, SimTime::Ns(timeNs));
    }
    bool IsPending(SourceId id) const;
    // Time of the pending event; SimTime::Max() when none.
    SimTime PendingTime(SourceId id) const;
    // Time of the next event RunUntil would run; SimTime::Max() when none is pending.
    // Not const: dropped and deferred entries on top of the heap are settled first.
    SimTime NextEventTime() {
        return SettleTop() ? SimTime::Ns(heap_.front().timeNs) : SimTime::Max();
    }

    // A one-off action at a time (for scenario steps, not for hot paths: it allocates).
    void Post(SimTime at, std::function<void()> action);

    SimTime Now() const { return now_; }

    // Runs every event due at or before end, then sets the time to end (unless a stop was
    // requested or the run stalled, in which case the time stays at the last event run).
    // Returns the number of events run.
    std::uint64_t RunUntil(SimTime end);
    // A run that makes no progress in simulated time stalls: once the limit of events has
    // run at one instant, RunUntil runs no further event (and keeps returning at once)
    // until Reset. 0 takes the default.
    static constexpr std::uint64_t kDefaultInstantEventLimit = 1'000'000;
    void SetInstantEventLimit(std::uint64_t limit) {
        instantEventLimit_ = limit > 0 ? limit : kDefaultInstantEventLimit;
    }
    std::uint64_t InstantEventLimit() const { return instantEventLimit_; }
    bool Stalled() const { return stalled_; }
    // Runs the next due event; false when there is none.
    bool RunNext();
    // Makes RunUntil return after the current event; stays set until ClearStop or Reset.
    // RequestStop is safe from another thread and from a signal handler.
    void RequestStop() { stopRequested_.store(true, std::memory_order_relaxed); }
    void ClearStop() { stopRequested_.store(false, std::memory_order_relaxed); }
    bool StopRequested() const { return stopRequested_.load(std::memory_order_relaxed); }
    // hook (not owned; null for none) is called before every event RunUntil runs.
    void SetBeforeEventHook(BeforeEventHook* hook) { beforeEvent_ = hook; }

    // Drops every pending event and posted action, sets the time back to 0 and clears a
    // stop request. Sources stay valid.
    void Reset();

    // Counts the pending sources (a walk over them: for tests and statistics).
    std::size_t PendingEvents() const;
    std::size_t HeapSize() const { return heap_.size(); }
    std::uint64_t EventsRun() const { return eventsRun_; }
    // The source whose event is running now; kNoSource between events. Lets an observer
    // tell which timer or bus the current call into a node layer comes from.
    SourceId Running() const { return running_; }

  private:
    struct Entry {
        std::int64_t timeNs;
        std::uint64_t sequence;
        SourceId source;
        std::uint32_t generation;
    };
    class PostedAction;

    // Heap order: a runs before b. Keys are unique (the sequence is), so any valid heap
    // yields the same order.
    static bool Before(const Entry& a, const Entry& b) {
        // Bitwise, so that the compiler makes no branch of it: which child is the least is
        // close to random, a branch on it mispredicts about half the time.
        return (a.timeNs < b.timeNs) | ((a.timeNs == b.timeNs) & (a.sequence < b.sequence));
    }
    // Sifting moves a hole instead of swapping. A binary heap: with a few entries per node
    // a 4-ary one ran more instructions and mispredicted more (which child is the least).
    static constexpr std::size_t kArity = 2;
    void HeapPush(const Entry& entry);
    void HeapPopTop();
    // Gives the top entry a later key and lets it sink to its place: one sift instead of
    // a pop and a push.
    void HeapReplaceTop(const Entry& entry) { SiftDown(0, entry); }
    void SiftDown(std::size_t hole, const Entry& entry);
    void HeapRebuild();
    // The entry stays in the heap until it surfaces, is reused or is purged.
    static void DropPending(Source& source) { source.pending = false; }
    void ScheduleSlow(SourceId id, SimTime at);
    void PurgeOrphanEntries();
    // Pops dropped entries and moves deferred ones until the top entry is a pending event
    // at its own time; false when the heap is empty.
    bool SettleTop();
    // Runs the event on top of a settled heap.
    void RunTop();

    std::vector<Entry> heap_;
    std::vector<Source*> sources_;         // by source id: the owner's slot or ownSlots_'s
    std::deque<Source> ownSlots_;          // by source id; stable addresses
    std::vector<EventHandler*> handlers_;  // by source id
    std::vector<SourceId> freeSources_;
    std::vector<std::unique_ptr<PostedAction>> posted_;  // by source id; null where none
    SimTime now_;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t eventsRun_ = 0;
    SourceId running_ = kNoSource;
    std::uint64_t eventsAtNow_ = 0;  // events run at the time now_, since time last moved
    std::uint64_t instantEventLimit_ = kDefaultInstantEventLimit;
    bool stalled_ = false;
    std::size_t orphanEntries_ = 0;  // heap entries of an earlier generation of their source
    std::atomic<bool> stopRequested_{false};
    BeforeEventHook* beforeEvent_ = nullptr;
};

}  // namespace kavrel::sim
