/*
 * Runs scheduled actions by time and then by id, setting the clock to each action's time before
 * calling it. pending holds the actions in running order and keys leads from an id to its place
 * there, so an entry must be added to or removed from both together.
 */
#include "tests/support/event_queue.h"

namespace kavrel_test {

EventQueue::EventId EventQueue::Schedule(std::int64_t timeNs, std::function<void()> action) {
    const EventId id = nextSequence++;
    // Clamping keeps the clock from running backwards: at now = 100, a request for 40 is stored
    // under 100.
    const Key key{timeNs < now ? now : timeNs, id};
    pending.emplace(key, std::move(action));
    keys.emplace(id, key);
    return id;
}

void EventQueue::Cancel(EventId id) {
    const auto found = keys.find(id);
    if (found == keys.end()) {
        return;
    }
    pending.erase(found->second);
    keys.erase(found);
}

bool EventQueue::IsPending(EventId id) const {
    return keys.count(id) != 0;
}

std::int64_t EventQueue::TimeOf(EventId id) const {
    const auto found = keys.find(id);
    return found == keys.end() ? now : found->second.first;
}

void EventQueue::AdvanceTo(std::int64_t timeNs) {
    // Looks at the first entry afresh each time, because an action may have added or cancelled
    // others.
    while (!pending.empty() && pending.begin()->first.first <= timeNs) {
        auto next = pending.begin();
        now = next->first.first;
        // Taken out before it runs, so that the action may cancel or reschedule itself
        // and may destroy whatever owns its id.
        std::function<void()> action = std::move(next->second);
        keys.erase(next->first.second);
        pending.erase(next);
        action();
    }
    // False when timeNs lies in the past, or when an action has itself advanced the queue further.
    if (timeNs > now) {
        now = timeNs;
    }
}

}  // namespace kavrel_test
