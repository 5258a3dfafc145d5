// A deterministic queue of future actions on a simulated clock. Actions run in the order
// (time, insertion sequence), so actions due at the same time run first in, first out.
// Times are signed 64-bit nanoseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace kavrel_test {

class EventQueue {
  public:
    // Identifies a scheduled action; 0 never names one.
    using EventId = std::uint64_t;

    std::int64_t Now() const { return now; }

    // Runs action at timeNs; a time in the past runs at the current time, after the
    // actions already due then.
    EventId Schedule(std::int64_t timeNs, std::function<void()> action);
    // Removes a pending action; an id that already ran or was cancelled is ignored.
    void Cancel(EventId id);
    bool IsPending(EventId id) const;
    // Time of a pending action; the current time for one that is not pending.
    std::int64_t TimeOf(EventId id) const;

    // Runs every action due up to and including timeNs, including those scheduled while
    // advancing, then leaves the clock at timeNs (never moves it backwards).
    void AdvanceTo(std::int64_t timeNs);

  private:
    using Key = std::pair<std::int64_t, std::uint64_t>;  // (time, sequence)

    std::int64_t now = 0;
    std::uint64_t nextSequence = 1;
    std::map<Key, std::function<void()>> pending;
    std::map<EventId, Key> keys;
};

}  // namespace kavrel_test
