#include "sim/simhost/il_service.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recorders.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

using test::FrameRecorder;
using test::IlObserverRecorder;

class IlServiceTest : public ::testing::Test {
  protected:
    IlServiceTest() {
        host.FindBus("Body")->AddListener(&frames);
        const std::uint8_t data[2] = {0xAB, 0xCD};
        il.AddPeriodicFrame(
            IlPeriodicFrame{*CanFrame::Make(0x123, 2, data), SimTime::Ms(10), SimTime::Ms(2)});
        il.AddPeriodicFrame(
            IlPeriodicFrame{*CanFrame::Make(0x124, 2, data), SimTime::Ms(20), SimTime::Zero()});
    }
    std::vector<std::uint32_t> Ids() const {
        std::vector<std::uint32_t> ids;
        for (const auto& e : frames.events) {
            ids.push_back(e.id);
        }
        return ids;
    }

    SimHost host;
    SimNode& node = host.AddNode("Door", "Body");
    IlService& il = *node.Il();
    FrameRecorder frames;
};

TEST_F(IlServiceTest, StartedLayerSendsItsFramesPeriodicallyUntilStopped) {
    host.RunUntil(SimTime::Ms(50));
    EXPECT_TRUE(frames.events.empty());  // not started

    EXPECT_EQ(il.IlStart(), 0);
    EXPECT_EQ(il.IlStart(), 0);  // already started: cycles are not restarted
    host.RunUntil(SimTime::Ms(75));
    // From 50 ms: 0x124 at 50, 70; 0x123 at 52, 62, 72.
    EXPECT_EQ(Ids(), (std::vector<std::uint32_t>{0x124, 0x123, 0x123, 0x124, 0x123}));
    EXPECT_EQ(frames.events[1].startNs, SimTime::Ms(52).ToNs());
    EXPECT_EQ(frames.events[0].sender, "Door");

    EXPECT_EQ(il.IlStop(), 0);
    host.RunUntil(SimTime::Ms(200));
    EXPECT_EQ(frames.events.size(), 5u);
    EXPECT_EQ(il.StartCalls(), 2u);
    EXPECT_EQ(il.StopCalls(), 1u);
    EXPECT_FALSE(il.Started());
}

TEST_F(IlServiceTest, ObserversGetRaisedEventsAndActivityChanges) {
    IlObserverRecorder first, second;
    EXPECT_EQ(il.AddObserver(&first), 0);
    EXPECT_EQ(il.AddObserver(&second), 0);
    EXPECT_EQ(il.AddObserver(&first), 0);  // once only
    EXPECT_NE(il.AddObserver(nullptr), 0);

    EXPECT_EQ(il.IlIsActive(), 1);  // nodes start with an active IL unless configured
    il.RaiseEvent(kIlEventNeedsNetwork);
    il.SetActive(false);
    il.SetActive(false);  // no change, no event
    EXPECT_EQ(il.IlIsActive(), 0);
    EXPECT_EQ(il.RemoveObserver(&second), 0);
    EXPECT_NE(il.RemoveObserver(&second), 0);
    il.SetActive(true);
    il.RaiseEvent(7);

    EXPECT_EQ(first.events, (std::vector<std::int32_t>{0, 1, 1, 7}));
    EXPECT_EQ(second.events, (std::vector<std::int32_t>{0, 1}));
}

TEST_F(IlServiceTest, NodesCanStartIdle) {
    SimNode& idle = host.AddNode("Seat", "Body", NodeOptions{.withIl = true, .ilActive = false});
    EXPECT_EQ(idle.Il()->IlIsActive(), 0);
}

// An application frame with a period far below its time on the bus (1 ns): the node's
// transmit queue stays at its bound, the rest is refused, and time moves on.
TEST(IlFloodTest, ATinyPeriodFillsOnlyTheBoundedQueue) {
    SimHost host;
    SimNode& node = host.AddNode("Flooder", "Body");
    IlService& il = node.EnableIl(host.Events());
    const std::uint8_t data[8] = {};
    il.AddPeriodicFrame(
        IlPeriodicFrame{*CanFrame::Make(0x321, 8, data), SimTime::Ns(1), SimTime::Zero()});
    il.IlStart();
    host.RunUntil(SimTime::Ms(1));
    const CanBus& bus = *host.FindBus("Body");
    EXPECT_EQ(host.Now(), SimTime::Ms(1));
    EXPECT_FALSE(host.Events().Stalled());
    EXPECT_EQ(bus.PendingFrames(), kMaxQueuedPerMember);
    EXPECT_GE(bus.Stats().frames, 4u);  // the bus is kept busy
    EXPECT_GT(bus.Stats().refused, 900'000u);
    EXPECT_LT(host.Events().HeapSize(), 16u);
}

}  // namespace
}  // namespace kavrel::sim
