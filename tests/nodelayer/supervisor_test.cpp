// Supervisors on host timers: start, stop, pause, resume and expiry as the protocol relies
// on them, the inactive supervisor for a time of 0, and creation without a timer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "nodelayer/supervisor_impl.h"
#include "tests/nodelayer/node_layer_fixture.h"

namespace nodelayer_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records every expiry as (kind, time in ms).
class ExpiryLog final : public VKavrelEnvironment::ISupervisorSink {
  public:
    explicit ExpiryLog(SimHost& host) : host_(host) {}
    void OnSupervisorExpired(std::int32_t kind) override {
        expiries.push_back({kind, host_.Now().ToNs() / 1000000});
        if (onExpiry) {
            onExpiry();
        }
    }
    struct Expiry {
        std::int32_t kind;
        std::int64_t ms;
        bool operator==(const Expiry&) const = default;
    };
    std::vector<Expiry> expiries;
    std::function<void()> onExpiry;

  private:
    SimHost& host_;
};

class SupervisorTest : public NodeLayerTest {
  protected:
    SupervisorTest() : sink(host) {
        DefineNetwork("Body");
        layer = &CreateNodeLayer(AddNmNode("A", "Body", 1));
    }

    std::unique_ptr<VKavrelEnvironment::CSupervisor> Make(std::int32_t kind, std::int64_t ms) {
        return std::unique_ptr<VKavrelEnvironment::CSupervisor>(
            layer->CreateSupervisor(kind, SimTime::Ms(ms).ToNs(), &sink));
    }
    // Runs action at ms of simulation time.
    void At(std::int64_t ms, std::function<void()> action) {
        host.Events().Post(SimTime::Ms(ms), std::move(action));
    }

    VNMNodeLayerApi* layer;
    ExpiryLog sink;
};

TEST_F(SupervisorTest, PauseAndResumeShiftTheExpiryByThePause) {
    auto supervisor = Make(2, 1000);
    At(100, [&] { supervisor->Start(); });
    At(400, [&] { supervisor->Pause(); });
    At(5400, [&] { supervisor->Resume(); });
    RunUntilMs(10000);
    EXPECT_THAT(sink.expiries, ElementsAre(ExpiryLog::Expiry{2, 6100}));
}

TEST_F(SupervisorTest, StartOnARunningSupervisorBeginsTheFullTimeAgain) {
    auto supervisor = Make(0, 200);
    for (std::int64_t t = 0; t <= 1000; t += 100) {
        At(t, [&] { supervisor->Start(); });
    }
    RunUntilMs(1150);
    EXPECT_THAT(sink.expiries, IsEmpty());
    RunUntilMs(2000);
    EXPECT_THAT(sink.expiries, ElementsAre(ExpiryLog::Expiry{0, 1200}));
}

TEST_F(SupervisorTest, StartAfterPauseRunsTheFullTimeAndEndsThePause) {
    auto supervisor = Make(1, 500);
    At(0, [&] { supervisor->Start(); });
    At(100, [&] { supervisor->Pause(); });
    At(200, [&] { supervisor->Start(); });
    At(300, [&] { supervisor->Resume(); });  // not paused: nothing
    RunUntilMs(2000);
    EXPECT_THAT(sink.expiries, ElementsAre(ExpiryLog::Expiry{1, 700}));
}

TEST_F(SupervisorTest, PauseAndResumeDoNothingWhenStoppedOrExpired) {
    auto supervisor = Make(0, 100);
    At(0, [&] { supervisor->Start(); });
    At(50, [&] { supervisor->Pause(); });
    At(60, [&] { supervisor->Stop(); });     // forgets the pause
    At(70, [&] { supervisor->Resume(); });   // stopped: nothing
    At(200, [&] { supervisor->Start(); });   // expires at 300
    At(400, [&] { supervisor->Pause(); });   // expired: nothing
    At(500, [&] { supervisor->Resume(); });  // nothing
    RunUntilMs(3000);
    EXPECT_THAT(sink.expiries, ElementsAre(ExpiryLog::Expiry{0, 300}));
}

TEST_F(SupervisorTest, TheSinkMayRestartTheSupervisorThatExpired) {
    auto supervisor = Make(0, 250);
    sink.onExpiry = [&] {
        if (sink.expiries.size() < 3) {
            supervisor->Start();
        }
    };
    supervisor->Start();
    RunUntilMs(2000);
    EXPECT_THAT(sink.expiries, ElementsAre(ExpiryLog::Expiry{0, 250}, ExpiryLog::Expiry{0, 500},
                                           ExpiryLog::Expiry{0, 750}));
}

TEST_F(SupervisorTest, ATimeOfZeroGivesASupervisorThatNeverExpires) {
    const std::size_t timers = host.LiveTimers();
    auto supervisor = Make(0, 0);
    ASSERT_NE(supervisor, nullptr);
    EXPECT_NE(dynamic_cast<VSupervisorInactiveImpl*>(supervisor.get()), nullptr);
    EXPECT_EQ(host.LiveTimers(), timers);
    supervisor->Start();
    supervisor->Pause();
    supervisor->Resume();
    supervisor->Start();
    RunUntilMs(100000);
    EXPECT_THAT(sink.expiries, IsEmpty());
}

TEST_F(SupervisorTest, WithoutAHostTimerNoSupervisorIsMade) {
    host.Options().createTimerLimit = 0;
    EXPECT_EQ(Make(0, 100), nullptr);
}

TEST_F(SupervisorTest, DeletingASupervisorReleasesItsTimer) {
    const std::size_t timers = host.LiveTimers();
    auto supervisor = Make(0, 100);
    EXPECT_EQ(host.LiveTimers(), timers + 1);
    supervisor->Start();
    supervisor.reset();
    EXPECT_EQ(host.LiveTimers(), timers);
    RunUntilMs(1000);
    EXPECT_THAT(sink.expiries, IsEmpty());
}

}  // namespace
}  // namespace nodelayer_test
