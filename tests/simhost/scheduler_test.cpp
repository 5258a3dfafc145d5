#include "sim/simhost/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kavrel::sim {
namespace {

// A source that appends its name and the time to a shared log when it fires.
class Named final : public EventHandler {
  public:
    Named(Scheduler& s, std::vector<std::string>& log, std::string name)
        : log_(log), name_(std::move(name)), id(s.AddSource(this)) {}
    void OnEvent(SimTime now) override {
        log_.push_back(name_ + "@" + std::to_string(now.ToNs()));
        if (then) {
            then();
        }
    }
    std::vector<std::string>& log_;
    std::string name_;
    Scheduler::SourceId id;
    std::function<void()> then;
};

TEST(SimTimeTest, NamedConstructorsAndArithmetic) {
    EXPECT_EQ(SimTime::Us(3).ToNs(), 3'000);
    EXPECT_EQ(SimTime::Ms(640).ToNs(), 640'000'000);
    EXPECT_EQ(SimTime::S(2).ToNs(), 2'000'000'000);
    EXPECT_EQ((SimTime::Ms(1) + SimTime::Us(1)).ToNs(), 1'001'000);
    EXPECT_LT(SimTime::Ns(-1), SimTime::Zero());
    EXPECT_EQ(SimTime::Ms(5).SaturatingAdd(SimTime::Max()), SimTime::Max());
}

TEST(SchedulerTest, OrdersByTimeThenByInsertion) {
    Scheduler s;
    std::vector<std::string> log;
    Named a(s, log, "a"), b(s, log, "b"), c(s, log, "c"), d(s, log, "d");
    s.ScheduleAt(c.id, SimTime::Ns(20));
    s.ScheduleAt(a.id, SimTime::Ns(10));
    s.ScheduleAt(d.id, SimTime::Ns(10));
    s.ScheduleAt(b.id, SimTime::Ns(10));
    s.RunUntil(SimTime::Ns(100));
    EXPECT_EQ(log, (std::vector<std::string>{"a@10", "d@10", "b@10", "c@20"}));
    EXPECT_EQ(s.Now(), SimTime::Ns(100));
}

TEST(SchedulerTest, EventScheduledAtNowRunsAfterThoseAlreadyDue) {
    Scheduler s;
    std::vector<std::string> log;
    Named a(s, log, "a"), b(s, log, "b"), late(s, log, "late");
    a.then = [&] { s.ScheduleAt(late.id, s.Now()); };
    s.ScheduleAt(a.id, SimTime::Ns(5));
    s.ScheduleAt(b.id, SimTime::Ns(5));
    s.RunUntil(SimTime::Ns(5));
    EXPECT_EQ(log, (std::vector<std::string>{"a@5", "b@5", "late@5"}));
}

TEST(SchedulerTest, RescheduleMovesAndCancelDrops) {
    Scheduler s;
    std::vector<std::string> log;
    Named a(s, log, "a"), b(s, log, "b"), c(s, log, "c");
    s.ScheduleAt(a.id, SimTime::Ns(10));
    s.ScheduleAt(a.id, SimTime::Ns(30));  // moved: runs once, at 30
    s.ScheduleAt(b.id, SimTime::Ns(20));
    s.Cancel(b.id);
    s.Cancel(c.id);  // idle: nothing happens
    EXPECT_TRUE(s.IsPending(a.id));
    EXPECT_FALSE(s.IsPending(b.id));
    EXPECT_EQ(s.PendingTime(a.id), SimTime::Ns(30));
    EXPECT_EQ(s.PendingEvents(), 1u);
    s.RunUntil(SimTime::Ns(100));
    EXPECT_EQ(log, (std::vector<std::string>{"a@30"}));
}

TEST(SchedulerTest, RemovedSourceNeverFiresEvenWhenItsIdIsReused) {
    Scheduler s;
    std::vector<std::string> log;
    auto first = std::make_unique<Named>(s, log, "first");
    const auto id = first->id;
    s.ScheduleAt(id, SimTime::Ns(10));
    s.RemoveSource(id);
    first.reset();
    Named second(s, log, "second");
    ASSERT_EQ(second.id, id);  // the slot is reused; the old entry must stay dead
    s.ScheduleAt(second.id, SimTime::Ns(20));
    s.RunUntil(SimTime::Ns(100));
    EXPECT_EQ(log, (std::vector<std::string>{"second@20"}));
}

TEST(SchedulerTest, HandlerMayRemoveItselfAndPastTimesRunNow) {
    Scheduler s;
    std::vector<std::string> log;
    Named a(s, log, "a"), b(s, log, "b");
    a.then = [&] {
        s.RemoveSource(a.id);
        s.ScheduleAt(b.id, SimTime::Ns(-50));  // in the past: taken as now
    };
    s.ScheduleAt(a.id, SimTime::Ns(7));
    s.RunUntil(SimTime::Ns(100));
    EXPECT_EQ(log, (std::vector<std::string>{"a@7", "b@7"}));
}

TEST(SchedulerTest, RunUntilIncludesTheEndAndStopsEarlyOnRequest) {
    Scheduler s;
    std::vector<std::string> log;
    Named a(s, log, "a"), b(s, log, "b"), c(s, log, "c");
    s.ScheduleAt(a.id, SimTime::Ns(10));
    s.ScheduleAt(b.id, SimTime::Ns(20));
    s.ScheduleAt(c.id, SimTime::Ns(21));
    EXPECT_EQ(s.RunUntil(SimTime::Ns(20)), 2u);
    EXPECT_EQ(s.Now(), SimTime::Ns(20));

    // c is due at 21; b and a join it at 21 in this order, and b stops the run.
    b.then = [&] { s.RequestStop(); };
    s.ScheduleAt(b.id, SimTime::Ns(21));
    s.ScheduleAt(a.id, SimTime::Ns(21));
    s.RunUntil(SimTime::Ns(1000));
    EXPECT_EQ(log, (std::vector<std::string>{"a@10", "b@20", "c@21", "b@21"}));
    EXPECT_EQ(s.Now(), SimTime::Ns(21));
    EXPECT_TRUE(s.IsPending(a.id));
}

// The hook is asked before each event with its time; what it schedules earlier runs first,
// and a stop it requests keeps the event it was asked about from running.
TEST(SchedulerTest, TheBeforeEventHookSeesEachEventFirstAndMayStopOrAddOne) {
    struct Hook final : BeforeEventHook {
        void BeforeEvent(SimTime next) override {
            seen.push_back(next.ToNs());
            if (then) {
                then(next);
            }
        }
        std::vector<std::int64_t> seen;
        std::function<void(SimTime)> then;
    } hook;
    Scheduler s;
    std::vector<std::string> log;
    Named a(s, log, "a"), b(s, log, "b"), c(s, log, "c");
    s.SetBeforeEventHook(&hook);
    s.ScheduleAt(a.id, SimTime::Ns(10));
    s.ScheduleAt(b.id, SimTime::Ns(30));
    hook.then = [&](SimTime next) {
        if (next == SimTime::Ns(30) && !s.IsPending(c.id) && log.size() == 1) {
            s.ScheduleAt(c.id, SimTime::Ns(20));
        }
    };
    EXPECT_EQ(s.RunUntil(SimTime::Ns(40)), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"a@10", "c@20", "b@30"}));
    EXPECT_EQ(hook.seen, (std::vector<std::int64_t>{10, 30, 20, 30}));

    s.ScheduleAt(a.id, SimTime::Ns(50));
    hook.then = [&](SimTime) { s.RequestStop(); };
    EXPECT_EQ(s.RunUntil(SimTime::Ns(60)), 0u);
    EXPECT_TRUE(s.IsPending(a.id));
    EXPECT_EQ(s.Now(), SimTime::Ns(40));

    s.ClearStop();
    s.SetBeforeEventHook(nullptr);
    hook.seen.clear();
    EXPECT_EQ(s.RunUntil(SimTime::Ns(60)), 1u);
    EXPECT_TRUE(hook.seen.empty());
}

TEST(SchedulerTest, PostedActionsRunOnceAndResetDropsEverything) {
    Scheduler s;
    std::vector<int> ran;
    s.Post(SimTime::Ns(5), [&] { ran.push_back(1); });
    s.Post(SimTime::Ns(5), [&] {
        ran.push_back(2);
        s.Post(s.Now(), [&] { ran.push_back(3); });
    });
    s.Post(SimTime::Ns(50), [&] { ran.push_back(4); });
    s.RunUntil(SimTime::Ns(10));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    s.Reset();
    EXPECT_EQ(s.Now(), SimTime::Zero());
    EXPECT_EQ(s.PendingEvents(), 0u);
    s.RunUntil(SimTime::Ns(100));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(SchedulerTest, ManyReschedulesKeepTheHeapBounded) {
    // A supervisor restarted on every received frame must not fill the heap with dead
    // entries.
    Scheduler s;
    std::vector<std::string> log;
    Named a(s, log, "a");
    for (int i = 0; i < 100'000; ++i) {
        s.ScheduleAt(a.id, SimTime::Ns(1'000'000 + i));
    }
    EXPECT_EQ(s.PendingEvents(), 1u);
    EXPECT_LT(s.HeapSize(), 4'000u);
    s.RunUntil(SimTime::S(1));
    EXPECT_EQ(log, (std::vector<std::string>{"a@1099999"}));
}

TEST(SchedulerTest, AnEventMovedLaterRunsInTheOrderOfItsRescheduling) {
    Scheduler s;
    std::vector<std::string> log;
    Named a(s, log, "a"), b(s, log, "b"), c(s, log, "c");
    s.ScheduleAt(a.id, SimTime::Ns(10));
    s.ScheduleAt(b.id, SimTime::Ns(30));
    s.ScheduleAt(a.id, SimTime::Ns(30));  // after b at the same time
    s.ScheduleAt(c.id, SimTime::Ns(40));
    s.Cancel(c.id);
    s.ScheduleAt(c.id, SimTime::Ns(50));  // cancelled, then armed again later
    s.ScheduleAt(c.id, SimTime::Ns(20));  // and then earlier than before
    s.RunUntil(SimTime::Ns(100));
    EXPECT_EQ(log, (std::vector<std::string>{"c@20", "b@30", "a@30"}));
}

// Random schedules, moves, cancels and runs against a plain model: pending events
// ordered by (time, sequence of their last scheduling), and the time of the next one.
TEST(SchedulerTest, AgreesWithAPlainModelOnRandomOperations) {
    Scheduler s;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Named>> sources;
    for (int i = 0; i < 8; ++i) {
        sources.push_back(std::make_unique<Named>(s, log, std::to_string(i)));
    }
    std::map<int, std::pair<std::int64_t, std::uint64_t>> model;  // source -> (time, seq)
    std::vector<std::string> expected;
    std::uint64_t seq = 0;
    std::int64_t now = 0;
    std::minstd_rand random(7);
    for (int step = 0; step < 20'000; ++step) {
        const int i = static_cast<int>(random() % sources.size());
        const unsigned op = random() % 10;
        if (op < 6) {
            const std::int64_t at = now + static_cast<std::int64_t>(random() % 50);
            s.ScheduleAt(sources[i]->id, SimTime::Ns(at));
            model[i] = {at, seq++};
        } else if (op < 8) {
            s.Cancel(sources[i]->id);
            model.erase(i);
        } else {
            const std::int64_t end = now + static_cast<std::int64_t>(random() % 40);
            while (!model.empty()) {
                auto next = std::min_element(model.begin(), model.end(),
                                             [](auto& x, auto& y) { return x.second < y.second; });
                if (next->second.first > end) {
                    break;
                }
                expected.push_back(std::to_string(next->first) + "@" +
                                   std::to_string(next->second.first));
                model.erase(next);
            }
            s.RunUntil(SimTime::Ns(end));
            now = end;
            ASSERT_EQ(log, expected) << "step " << step;
        }
        ASSERT_EQ(s.PendingEvents(), model.size()) << "step " << step;
        // The next event's time, past cancelled and moved entries (a live run waits for it).
        const auto first = std::min_element(model.begin(), model.end(),
                                            [](auto& x, auto& y) { return x.second < y.second; });
        ASSERT_EQ(s.NextEventTime(),
                  first == model.end() ? SimTime::Max() : SimTime::Ns(first->second.first))
            << "step " << step;
    }
}

// Handlers that schedule, move and cancel sources (their own included) while they run, as
// timers and the bus do: every event that fires must be the model's earliest one.
TEST(SchedulerTest, HandlersThatRescheduleAgreeWithAPlainModel) {
    Scheduler s;
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Named>> sources;
    std::map<int, std::pair<std::int64_t, std::uint64_t>> model;  // source -> (time, seq)
    std::uint64_t seq = 0;
    std::uint64_t fired = 0;
    std::minstd_rand random(11);
    const auto earliest = [&model] {
        return std::min_element(model.begin(), model.end(),
                                [](auto& x, auto& y) { return x.second < y.second; });
    };
    for (int i = 0; i < 6; ++i) {
        sources.push_back(std::make_unique<Named>(s, log, std::to_string(i)));
        sources.back()->then = [&, i] {
            const auto first = earliest();
            ASSERT_NE(first, model.end());
            ASSERT_EQ(first->first, i);
            ASSERT_EQ(first->second.first, s.Now().ToNs());
            model.erase(first);
            fired++;
            const int other = static_cast<int>(random() % sources.size());
            const std::int64_t at = s.Now().ToNs() + static_cast<std::int64_t>(random() % 30);
            switch (random() % 8) {
                case 0:
                case 1:
                case 2:
                    s.ScheduleAt(sources[i]->id, SimTime::Ns(at));
                    model[i] = {at, seq++};
                    break;
                case 3:
                case 4:
                    s.ScheduleAt(sources[other]->id, SimTime::Ns(at));
                    model[other] = {at, seq++};
                    break;
                case 5:
                    s.Cancel(sources[other]->id);
                    model.erase(other);
                    break;
                default:
                    break;
            }
        };
    }
    std::int64_t now = 0;
    for (int step = 0; step < 20'000; ++step) {
        const int i = static_cast<int>(random() % sources.size());
        const unsigned op = random() % 10;
        if (op < 5) {
            const std::int64_t at = now + static_cast<std::int64_t>(random() % 50);
            s.ScheduleAt(sources[i]->id, SimTime::Ns(at));
            model[i] = {at, seq++};
        } else if (op < 6) {
            s.Cancel(sources[i]->id);
            model.erase(i);
        } else {
            now += static_cast<std::int64_t>(random() % 40);
            s.RunUntil(SimTime::Ns(now));
            ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "step " << step;
            const auto first = earliest();
            ASSERT_TRUE(first == model.end() || first->second.first > now) << "step " << step;
        }
        ASSERT_EQ(s.PendingEvents(), model.size()) << "step " << step;
        const auto first = earliest();
        ASSERT_EQ(s.NextEventTime(),
                  first == model.end() ? SimTime::Max() : SimTime::Ns(first->second.first))
            << "step " << step;
    }
    EXPECT_GT(fired, 10'000u);
    EXPECT_EQ(log.size(), fired);
}

// A handler that re-arms itself at the same instant keeps simulated time from moving: the
// scheduler stops after its limit of events at one instant and stays there.
// Sources that hold their own slot, armed and cancelled the way a host timer does it
// (relative delays, again at the very time of their heap entry, a delay that saturates),
// removed and added again with the id handed on, agree with a plain model.
TEST(SchedulerTest, OwnedSlotsAgreeWithAPlainModel) {
    struct Owned final : EventHandler {
        Owned(Scheduler& s, std::vector<int>& fired, int n)
            : fired_(fired), n_(n), id(s.AddSource(this, &slot)) {}
        void OnEvent(SimTime) override { fired_.push_back(n_); }
        std::vector<int>& fired_;
        int n_;
        Scheduler::Source slot;  // before id: AddSource fills it
        Scheduler::SourceId id;
    };
    Scheduler s;
    std::vector<int> fired;
    std::vector<std::unique_ptr<Owned>> sources;
    for (int i = 0; i < 6; ++i) {
        sources.push_back(std::make_unique<Owned>(s, fired, i));
    }
    std::map<int, std::pair<std::int64_t, std::uint64_t>> model;  // source: time, order
    std::uint64_t seq = 0;
    std::mt19937 random(7);
    std::int64_t now = 0;
    for (int step = 0; step < 20'000; ++step) {
        const int i = static_cast<int>(random() % sources.size());
        Owned& o = *sources[i];
        const unsigned op = random() % 12;
        if (op < 6) {
            std::int64_t delay = static_cast<std::int64_t>(random() % 50);
            if (op == 4 && model.count(i) != 0) {
                delay = model[i].first - now;  // the time it already has
            } else if (op == 5) {
                delay = INT64_MAX;  // saturates: never within the run
            }
            s.ScheduleInOwned(o.id, o.slot, delay);
            model[i] = {delay == INT64_MAX ? INT64_MAX : now + delay, seq++};
        } else if (op < 8) {
            s.CancelOwned(o.slot);
            model.erase(i);
        } else if (op < 9) {
            s.RemoveSource(o.id);
            model.erase(i);
            sources[i] = std::make_unique<Owned>(s, fired, i);
        } else {
            now += static_cast<std::int64_t>(random() % 40);
            std::vector<std::pair<std::pair<std::int64_t, std::uint64_t>, int>> due;
            for (const auto& [n, key] : model) {
                if (key.first <= now) {
                    due.push_back({key, n});
                }
            }
            std::sort(due.begin(), due.end());
            std::vector<int> expected;
            for (const auto& [key, n] : due) {
                expected.push_back(n);
                model.erase(n);
            }
            fired.clear();
            s.RunUntil(SimTime::Ns(now));
            ASSERT_EQ(fired, expected) << "step " << step;
        }
        ASSERT_EQ(s.PendingEvents(), model.size()) << "step " << step;
    }
    EXPECT_LT(s.HeapSize(), 4'000u);
}

TEST(SchedulerTest, StallsAfterTheLimitOfEventsAtOneInstant) {
    Scheduler s;
    s.SetInstantEventLimit(1000);
    std::vector<std::string> log;
    Named loop(s, log, "loop");
    Named later(s, log, "later");
    loop.then = [&] {
        if (s.Now() == SimTime::Ms(2)) {
            s.ScheduleAt(loop.id, s.Now());
        }
    };
    // 999 events at each of 1 ms and 3 ms are within the limit; the count starts afresh
    // whenever time moves.
    int burst = 0;
    later.then = [&] {
        if (++burst % 999 != 0) {
            s.ScheduleAt(later.id, s.Now());
        }
    };
    s.ScheduleAt(later.id, SimTime::Ms(1));
    s.RunUntil(SimTime::Ms(1));
    s.ScheduleAt(later.id, SimTime::Ms(3));
    s.ScheduleAt(loop.id, SimTime::Ms(2));
    s.RunUntil(SimTime::Ms(1) + SimTime::Ns(1));
    EXPECT_FALSE(s.Stalled());
    EXPECT_EQ(s.RunUntil(SimTime::S(1)), 1000u);  // the loop at 2 ms, up to the limit
    EXPECT_TRUE(s.Stalled());
    EXPECT_EQ(s.Now(), SimTime::Ms(2));
    EXPECT_EQ(s.RunUntil(SimTime::S(1)), 0u);  // stays stalled, time stays
    EXPECT_EQ(s.Now(), SimTime::Ms(2));
    EXPECT_EQ(burst, 999);  // the burst at 3 ms never ran

    s.Reset();
    EXPECT_FALSE(s.Stalled());
    s.ScheduleAt(later.id, SimTime::Ms(3));
    burst = 0;
    EXPECT_EQ(s.RunUntil(SimTime::S(1)), 999u);
    EXPECT_EQ(s.Now(), SimTime::S(1));
}

}  // namespace
}  // namespace kavrel::sim
