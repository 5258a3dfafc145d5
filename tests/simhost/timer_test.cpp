/*
 * Checks the timers that CreateTimer hands out on the host's simulated clock: when they fire, how
 * arming again moves the expiry, and what cancelling, releasing and resetting do. Nothing fires
 * until RunUntil moves the clock, so a test arms first and then runs. TimerRecorder keeps the
 * firing times in nanoseconds, and its onFire hook lets a test act from inside an expiry.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recorders.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

using test::TimerRecorder;

class TimerTest : public ::testing::Test {
  protected:
    // A failed creation marks the test as failed but does not stop it. sink may be null and set
    // later.
    TeskTimer* Create(TeskOnTimerSink* sink) {
        TeskTimer* timer = nullptr;
        EXPECT_EQ(service.CreateTimer(&timer, &node, sink, "t"), 0);
        return timer;
    }
    SimHost host;
    SimNode& node = host.AddNode("N", "Bus");
    TeskService& service = host.Service();
};

TEST_F(TimerTest, FiresOnceAfterTheDelayWithItsTime) {
    TimerRecorder sink;
    TeskTimer* t = Create(&sink);
    host.RunUntil(SimTime::Ms(1));
    // The delay counts from the current time, so 5 ms armed at 1 ms expires at 6 ms.
    t->Arm(SimTime::Ms(5).ToNs());
    host.RunUntil(SimTime::Ms(100));
    EXPECT_EQ(sink.times, (std::vector<std::int64_t>{SimTime::Ms(6).ToNs()}));
}

TEST_F(TimerTest, ArmZeroFiresAfterTheCurrentEventAndNegativeDelaysAreZero) {
    TimerRecorder first, zero, negative;
    TeskTimer* tZero = Create(&zero);
    TeskTimer* tNegative = Create(&negative);
    TeskTimer* tFirst = Create(&first);
    std::vector<char> order;
    // Both timers are armed from inside an expiry at 1000 ns. They must wait until this callback
    // has returned, and then run in the order of arming, zero before negative.
    first.onFire = [&](std::int64_t) {
        order.push_back('f');
        tZero->Arm(0);
        tNegative->Arm(-5);
        order.push_back('F');  // the re-armed timers have not run yet
    };
    zero.onFire = [&](std::int64_t) { order.push_back('z'); };
    negative.onFire = [&](std::int64_t) { order.push_back('n'); };
    tFirst->Arm(1000);
    host.RunUntil(SimTime::Ms(1));
    EXPECT_EQ(order, (std::vector<char>{'f', 'F', 'z', 'n'}));
    EXPECT_EQ(zero.times, (std::vector<std::int64_t>{1000}));
    // A delay of -5 counts as 0, so the expiry is at 1000 and not at 995.
    EXPECT_EQ(negative.times, (std::vector<std::int64_t>{1000}));
}

TEST_F(TimerTest, RearmMovesTheExpiryAndCancelOnIdleIsHarmless) {
    TimerRecorder sink;
    TeskTimer* t = Create(&sink);
    EXPECT_EQ(t->Cancel(), 0);  // idle
    t->Arm(1000);
    t->Arm(3000);  // moves: one expiry, at 3000
    host.RunUntil(SimTime::Ns(2000));
    t->Arm(500);  // from now (2000): 2500
    host.RunUntil(SimTime::Ms(1));
    EXPECT_EQ(sink.times, (std::vector<std::int64_t>{2500}));
    // The clock stands at 1 ms, so this would expire at 1001000 ns, well before the next run ends.
    // The second Cancel meets an idle timer.
    t->Arm(1000);
    t->Cancel();
    t->Cancel();
    host.RunUntil(SimTime::Ms(2));
    EXPECT_EQ(sink.times.size(), 1u);
}

TEST_F(TimerTest, SinkCanBeSetLaterAndAReleasedTimerNeverFires) {
    TimerRecorder sink;
    TeskTimer* t = Create(nullptr);
    t->Arm(100);
    host.RunUntil(SimTime::Ns(200));  // fires into no sink
    // The expiry at 100 is lost, not kept for the new sink; the only recorded time is 200 + 100 =
    // 300.
    t->SetSink(&sink);
    t->Arm(100);
    host.RunUntil(SimTime::Ns(400));
    EXPECT_EQ(sink.times, (std::vector<std::int64_t>{300}));

    TimerRecorder other;
    TeskTimer* released = Create(&other);
    released->Arm(100);
    EXPECT_EQ(service.ReleaseTimer(released), 0);
    EXPECT_EQ(service.ReleaseTimer(released), 1);  // not a timer any more
    host.RunUntil(SimTime::Ms(1));
    EXPECT_TRUE(other.times.empty());
    // Only t is left, as it was never released.
    EXPECT_EQ(host.LiveTimers(), 1u);
}

TEST_F(TimerTest, ATimerMayReleaseItselfWhenItFires) {
    TimerRecorder sink;
    TeskTimer* t = Create(&sink);
    // The release happens while the timer's own expiry is still being delivered, so the host must
    // be able to return from the sink without needing the timer.
    sink.onFire = [&](std::int64_t) { EXPECT_EQ(service.ReleaseTimer(t), 0); };
    t->Arm(10);
    host.RunUntil(SimTime::Ms(1));
    EXPECT_EQ(sink.times.size(), 1u);
    EXPECT_EQ(host.LiveTimers(), 0u);
}

TEST_F(TimerTest, CreateTimerLimitMakesLaterTimersFail) {
    host.Options().createTimerLimit = 1;
    TeskTimer* ok = nullptr;
    EXPECT_EQ(service.CreateTimer(&ok, &node, nullptr, "first"), 0);
    EXPECT_NE(ok, nullptr);
    TeskTimer* failed = ok;  // a failing call must not leave a stale pointer
    EXPECT_NE(service.CreateTimer(&failed, &node, nullptr, "second"), 0);
    EXPECT_EQ(failed, nullptr);
    // A limit of -1 lifts the restriction, so creation works although the first timer is still
    // alive.
    host.Options().createTimerLimit = -1;
    EXPECT_EQ(service.CreateTimer(&ok, &node, nullptr, "third"), 0);
}

TEST_F(TimerTest, ResetForMeasurementDisarmsTimersAndRestartsTime) {
    TimerRecorder sink;
    TeskTimer* t = Create(&sink);
    t->Arm(SimTime::Ms(5).ToNs());
    host.RunUntil(SimTime::Ms(1));
    // The expiry was due at 5 ms. After the reset the clock runs from 0 past that time, so a
    // surviving arming would show up in the recorder.
    host.ResetForMeasurement();
    EXPECT_EQ(host.Now(), SimTime::Zero());
    host.RunUntil(SimTime::Ms(10));
    EXPECT_TRUE(sink.times.empty());
    // The timer itself outlives the reset and can be armed again: 10 ms + 1 ms gives 11 ms.
    t->Arm(SimTime::Ms(1).ToNs());
    host.RunUntil(SimTime::Ms(20));
    EXPECT_EQ(sink.times, (std::vector<std::int64_t>{SimTime::Ms(11).ToNs()}));
}

// A timer whose sink re-arms it with a delay of 0 (a message cycle of 0) would hold time
// at one instant for ever; the run stops after the scheduler's limit of events there.
TEST_F(TimerTest, ATimerReArmedAtTheSameInstantStallsTheRunInsteadOfHanging) {
    TimerRecorder sink;
    TeskTimer* t = Create(&sink);
    sink.onFire = [&](std::int64_t) { t->Arm(0); };
    t->Arm(SimTime::Ms(5).ToNs());
    host.RunUntil(SimTime::S(10));
    EXPECT_TRUE(host.Events().Stalled());
    // The clock stays at the instant of the stall and does not jump to the requested 10 s.
    EXPECT_EQ(host.Now(), SimTime::Ms(5));
    // This timer is the only source of events at 5 ms, so each event counted towards the limit is
    // one call of the sink.
    EXPECT_EQ(sink.times.size(), Scheduler::kDefaultInstantEventLimit);
}

}  // namespace
}  // namespace kavrel::sim
