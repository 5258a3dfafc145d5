#include "sim/scheduler.h"

#include <gtest/gtest.h>

#include <functional>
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

}  // namespace
}  // namespace kavrel::sim
