// The supervisor and timer contract, checked against the scripted environment that the
// protocol tests rely on: if these semantics were off, every protocol test would be too.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scripted_environment.h"

namespace kavrel_test {
namespace {

using Calls = std::vector<std::string>;

struct RecordingSink : VKavrelEnvironment::ISupervisorSink {
    explicit RecordingSink(ScriptedEnvironment& env) : env(env) {}
    void OnSupervisorExpired(std::int32_t kind) override {
        expiries.emplace_back(env.Now(), kind);
        if (onExpired) {
            onExpired(kind);
        }
    }
    ScriptedEnvironment& env;
    std::vector<std::pair<std::int64_t, std::int32_t>> expiries;
    std::function<void(std::int32_t)> onExpired;
};

class SupervisorContractTest : public ::testing::Test {
  protected:
    std::unique_ptr<ScriptedSupervisor> Make(std::int64_t timeNs, std::int32_t kind = 0) {
        auto* made = env.CreateSupervisor(kind, timeNs, &sink);
        return std::unique_ptr<ScriptedSupervisor>(static_cast<ScriptedSupervisor*>(made));
    }
    std::vector<std::int64_t> ExpiryTimes() const {
        std::vector<std::int64_t> times;
        for (const auto& expiry : sink.expiries) {
            times.push_back(expiry.first);
        }
        return times;
    }

    ScriptedEnvironment env;
    RecordingSink sink{env};
};

using State = ScriptedSupervisor::State;

TEST_F(SupervisorContractTest, StoppedAfterCreationAndExpiresOnceWithItsKind) {
    auto supervisor = Make(Ms(200), 2);
    EXPECT_EQ(supervisor->GetState(), State::Stopped);
    env.AdvanceTo(Ms(1000));
    EXPECT_TRUE(sink.expiries.empty());
    supervisor->Start();
    env.AdvanceTo(Ms(5000));
    ASSERT_EQ(sink.expiries.size(), 1u);
    EXPECT_EQ(sink.expiries[0], std::make_pair(Ms(1200), std::int32_t(2)));
}

TEST_F(SupervisorContractTest, IsStoppedBeforeTheSinkHearsOfTheExpiry) {
    auto supervisor = Make(Ms(100));
    State seen = State::Running;
    sink.onExpired = [&](std::int32_t) { seen = supervisor->GetState(); };
    supervisor->Start();
    env.AdvanceTo(Ms(100));
    EXPECT_EQ(seen, State::Stopped);
}

TEST_F(SupervisorContractTest, RestartingBeforeTheDeadlineKeepsItFromExpiring) {
    auto supervisor = Make(Ms(200));
    for (int i = 0; i < 50; ++i) {
        env.At(Ms(100) * i, [&] { supervisor->Start(); });
    }
    env.AdvanceTo(Ms(100) * 49 + Ms(199));
    EXPECT_TRUE(sink.expiries.empty());
    env.AdvanceTo(Ms(100) * 49 + Ms(200));
    EXPECT_EQ(ExpiryTimes(), std::vector<std::int64_t>{Ms(4900 + 200)});
}

TEST_F(SupervisorContractTest, PauseFreezesTheRemainingTime) {
    auto supervisor = Make(Ms(1000));
    supervisor->Start();
    env.AdvanceTo(Ms(300));
    supervisor->Pause();
    EXPECT_EQ(supervisor->GetState(), State::Paused);
    EXPECT_EQ(supervisor->Remaining(), Ms(700));
    env.AdvanceTo(Ms(5300));
    supervisor->Pause();  // already paused: nothing
    supervisor->Resume();
    env.AdvanceTo(Ms(10000));
    EXPECT_EQ(ExpiryTimes(), std::vector<std::int64_t>{Ms(6000)});
}

TEST_F(SupervisorContractTest, StartEndsAPauseWithTheFullTime) {
    auto supervisor = Make(Ms(1000));
    supervisor->Start();
    env.AdvanceTo(Ms(300));
    supervisor->Pause();
    env.AdvanceTo(Ms(400));
    supervisor->Start();
    EXPECT_EQ(supervisor->GetState(), State::Running);
    env.AdvanceTo(Ms(500));
    supervisor->Resume();  // not paused: nothing
    env.AdvanceTo(Ms(10000));
    EXPECT_EQ(ExpiryTimes(), std::vector<std::int64_t>{Ms(1400)});
}

TEST_F(SupervisorContractTest, StopForgetsAPause) {
    auto supervisor = Make(Ms(1000));
    supervisor->Start();
    env.AdvanceTo(Ms(300));
    supervisor->Pause();
    supervisor->Stop();
    supervisor->Resume();
    EXPECT_EQ(supervisor->GetState(), State::Stopped);
    env.AdvanceTo(Ms(10000));
    EXPECT_TRUE(sink.expiries.empty());
}

TEST_F(SupervisorContractTest, AfterExpiryOnlyStartRunsItAgain) {
    auto supervisor = Make(Ms(100));
    supervisor->Start();
    env.AdvanceTo(Ms(100));
    supervisor->Pause();
    supervisor->Resume();
    env.AdvanceTo(Ms(1000));
    EXPECT_EQ(sink.expiries.size(), 1u);
    supervisor->Start();
    env.AdvanceTo(Ms(2000));
    EXPECT_EQ(ExpiryTimes(), (std::vector<std::int64_t>{Ms(100), Ms(1100)}));
}

TEST_F(SupervisorContractTest, PauseWhenTheDeadlineIsDueChangesNothing) {
    auto supervisor = Make(Ms(100));
    auto other = Make(Ms(100));
    supervisor->Start();
    other->Start();
    // Both are due at 100 ms; the first to fire pauses the second, whose deadline is not
    // in the future any more, so it still expires.
    sink.onExpired = [&](std::int32_t) { other->Pause(); };
    env.AdvanceTo(Ms(100));
    EXPECT_EQ(ExpiryTimes(), (std::vector<std::int64_t>{Ms(100), Ms(100)}));
}

TEST_F(SupervisorContractTest, ZeroTimeGivesAnInactiveSupervisor) {
    auto supervisor = Make(0);
    EXPECT_TRUE(supervisor->IsInactive());
    supervisor->Start();
    supervisor->Pause();
    supervisor->Resume();
    supervisor->Start();
    EXPECT_EQ(supervisor->GetState(), State::Stopped);
    env.AdvanceTo(Ms(1000000));
    EXPECT_TRUE(sink.expiries.empty());
}

TEST_F(SupervisorContractTest, SinkMayDeleteTheSupervisorThatExpires) {
    auto supervisor = Make(Ms(100));
    supervisor->Start();
    sink.onExpired = [&](std::int32_t) { supervisor.reset(); };
    env.AdvanceTo(Ms(200));
    EXPECT_EQ(supervisor, nullptr);
    EXPECT_EQ(env.LiveSupervisors(), 0u);
}

TEST_F(SupervisorContractTest, FailingKindYieldsNoSupervisor) {
    env.FailSupervisor(SupervisorKind::RemoteSleep);
    EXPECT_EQ(env.CreateSupervisor(1, Ms(100), &sink), nullptr);
    auto other = Make(Ms(100), 0);
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(env.Take(), (Calls{"CreateSupervisor(RemoteSleep,100ms)=null",
                                 "CreateSupervisor(Timeout,100ms)"}));
}

TEST_F(SupervisorContractTest, OutlivingTheEnvironmentIsHarmless) {
    std::unique_ptr<ScriptedSupervisor> survivor;
    {
        ScriptedEnvironment shortLived;
        RecordingSink local(shortLived);
        survivor.reset(
            static_cast<ScriptedSupervisor*>(shortLived.CreateSupervisor(0, Ms(10), &local)));
        survivor->Start();
    }
    survivor->Start();
    survivor->Pause();
    survivor->Resume();
    EXPECT_EQ(survivor->GetState(), State::Stopped);
}

// --- the protocol's one timer ---

class TimerContractTest : public ::testing::Test {
  protected:
    void SetUp() override { env.Log().Clear(); }
    Calls Expiries() {
        Calls timed;
        for (const std::string& line : env.TakeTimed()) {
            if (line.find("> OnTimer") != std::string::npos) {
                timed.push_back(line);
            }
        }
        return timed;
    }
    ScriptedEnvironment env;
};

TEST_F(TimerContractTest, SetTimerReplacesThePendingExpiry) {
    env.SetTimer(Ms(100));
    env.AdvanceTo(Ms(50));
    env.SetTimer(Ms(100));
    env.AdvanceTo(Ms(1000));
    EXPECT_EQ(Expiries(), Calls{"150ms > OnTimer"});
    EXPECT_FALSE(env.TimerPending());
}

TEST_F(TimerContractTest, CancelRemovesTheExpiryAndIsHarmlessWhenIdle) {
    env.CancelTimer();
    env.SetTimer(Ms(100));
    env.CancelTimer();
    env.AdvanceTo(Ms(1000));
    EXPECT_EQ(Expiries(), Calls{});
}

TEST_F(TimerContractTest, AbsoluteTimeInThePastExpiresAtOnce) {
    env.AdvanceTo(Ms(500));
    env.SetTimerAt(Ms(100));
    EXPECT_TRUE(env.TimerPending());
    env.AdvanceTo(Ms(500));
    EXPECT_EQ(Expiries(), Calls{"500ms > OnTimer"});
    env.SetTimerAt(Ms(800));
    env.AdvanceTo(Ms(1000));
    EXPECT_EQ(Expiries(), Calls{"800ms > OnTimer"});
}

TEST_F(TimerContractTest, SameTimeExpiriesRunInTheOrderTheyWereArmed) {
    RecordingSink sink(env);
    std::unique_ptr<VKavrelEnvironment::CSupervisor> first(env.CreateSupervisor(0, Ms(100), &sink));
    first->Start();
    env.AdvanceTo(Ms(40));
    env.SetTimer(Ms(60));
    std::unique_ptr<VKavrelEnvironment::CSupervisor> last(env.CreateSupervisor(2, Ms(50), &sink));
    env.AdvanceTo(Ms(50));
    last->Start();
    env.Take();
    env.AdvanceTo(Ms(100));
    EXPECT_EQ(env.Take(), (Calls{"> Expired(Timeout)", "> OnTimer", "> Expired(RepeatMessage)"}));
}

TEST_F(TimerContractTest, WriteLogHonoursVerbosityAndTheLineLimit) {
    env.WriteLog(3, "level %d", 3);
    env.SetVerbosity(3);
    env.WriteLog(3, "level %d", 3);
    env.WriteLog(0, std::string(150, 'x').c_str(), 0);
    ASSERT_EQ(env.MessageLines().size(), 2u);
    EXPECT_EQ(env.MessageLines()[0], "level 3");
    EXPECT_EQ(env.MessageLines()[1], std::string(99, 'x'));
}

}  // namespace
}  // namespace kavrel_test
