#include "sim/simhost/can_bus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "recorders.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

using test::CanRecorder;
using test::FrameRecorder;

const std::uint8_t kData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// Four nodes on one bus with a receiver each and a frame listener on the bus.
class CanBusTest : public ::testing::Test {
  protected:
    CanBusTest() {
        for (const char* name : {"A", "B", "C", "D"}) {
            SimNode& node = host.AddNode(name, "Body");
            nodes.push_back(&node);
        }
        bus = host.FindBus("Body");
        bus->AddListener(&listener);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            TeskCanReceiver* handle = nullptr;
            EXPECT_EQ(nodes[i]->Port().CreateReceiver(&handle, &sinks[i], 1, 0, 0xFFFF, 0), 0);
            handles.push_back(handle);
        }
    }
    void Send(std::size_t node, std::uint32_t id, std::uint8_t dlc = 8) {
        EXPECT_EQ(nodes[node]->Port().OutputMessage(0xFFFF, id, 0, dlc, kData), 0);
    }
    SimTime Duration(std::uint32_t id, std::uint8_t dlc = 8) const {
        return bus->FrameDuration(ComputeFrameBits(*CanFrame::Make(id, dlc, kData)));
    }
    std::vector<std::uint32_t> SentIds() const {
        std::vector<std::uint32_t> ids;
        for (const auto& e : listener.events) {
            ids.push_back(e.id);
        }
        return ids;
    }

    SimHost host;
    std::vector<SimNode*> nodes;
    CanBus* bus = nullptr;
    FrameRecorder listener;
    CanRecorder sinks[4];
    std::vector<TeskCanReceiver*> handles;
};

TEST_F(CanBusTest, SimultaneousFramesGoOutInArbitrationOrder) {
    const std::uint32_t ext100 = kCanExtendedFlag | (0x100u << 18);
    // All four queue at the same instant, from separate events.
    host.Events().Post(SimTime::Zero(), [&] { Send(0, 0x300); });
    host.Events().Post(SimTime::Zero(), [&] { Send(2, ext100); });
    host.Events().Post(SimTime::Zero(), [&] { Send(1, 0x100); });
    host.Events().Post(SimTime::Zero(), [&] { Send(3, 0x200); });
    // Queued while the first frame is on the bus: waits, then beats the pending ones.
    host.Events().Post(SimTime::Us(10), [&] { Send(0, 0x050); });
    host.RunUntil(SimTime::Ms(10));

    EXPECT_EQ(SentIds(), (std::vector<std::uint32_t>{0x100, 0x050, ext100, 0x200, 0x300}));
    ASSERT_EQ(listener.events.size(), 5u);
    EXPECT_EQ(listener.events[0].sender, "B");
    EXPECT_EQ(listener.events[0].startNs, 0);
    EXPECT_EQ(listener.events[0].endNs, Duration(0x100).ToNs());
    for (std::size_t i = 1; i < listener.events.size(); ++i) {
        // Back to back: the interframe space is part of each frame's time.
        EXPECT_EQ(listener.events[i].startNs, listener.events[i - 1].endNs);
    }
}

TEST_F(CanBusTest, DeliveryAtFrameEndWithDirectionOneOnlyForTheSender) {
    host.Events().Post(SimTime::Us(100), [&] { Send(1, 0x405); });
    host.RunUntil(SimTime::Ms(1));

    // 0x405 with data 01..08 at 500 kbit/s: the exact end of the frame.
    const std::int64_t end = (SimTime::Us(100) + Duration(0x405)).ToNs();
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(sinks[i].frames.size(), 1u) << i;
        const auto& f = sinks[i].frames[0];
        EXPECT_EQ(f.timeNs, end);
        EXPECT_EQ(f.direction, i == 1 ? 1 : 0) << i;
        EXPECT_EQ(f.id, 0x405u);
        EXPECT_EQ(f.data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    }
}

TEST_F(CanBusTest, InjectedFramesReachEveryReceiverAsReceived) {
    ASSERT_TRUE(host.InjectFrame("Body", *CanFrame::Make(0x7FF, 2, kData)));
    EXPECT_FALSE(host.InjectFrame("Chassis", *CanFrame::Make(0x7FF, 2, kData)));
    host.RunUntil(SimTime::Ms(1));
    for (const auto& sink : sinks) {
        ASSERT_EQ(sink.frames.size(), 1u);
        EXPECT_EQ(sink.frames[0].direction, 0);
        EXPECT_EQ(sink.frames[0].dlc, 2);
    }
    EXPECT_EQ(listener.events.at(0).sender, "");
}

TEST_F(CanBusTest, ReceiversChangedDuringDeliveryTakeEffectAtTheNextFrame) {
    // A receiver of A removes C's receiver and adds one for D while the first frame is
    // being delivered: C, whose turn comes later, misses it; the new one starts with the
    // second frame. A receiver added and removed within that delivery gets nothing, and
    // enough receivers join to outgrow the receiver array while it is being walked.
    class Mutating final : public TeskOnCanMessage {
      public:
        std::int32_t OnCanMessage(std::int64_t, std::uint32_t, std::uint8_t, std::uint32_t,
                                  std::uint32_t, std::uint8_t, const std::uint8_t*) override {
            if (!done) {
                done = true;
                action();
            }
            return 0;
        }
        bool done = false;
        std::function<void()> action;
    } mutating;
    CanRecorder late;
    CanRecorder gone;
    CanRecorder crowd[32];
    TeskCanReceiver* mutatingHandle = nullptr;
    nodes[0]->Port().CreateReceiver(&mutatingHandle, &mutating, 1, 0, 0xFFFF, 0);
    mutating.action = [&] {
        EXPECT_EQ(nodes[2]->Port().RemoveReceiver(handles[2]), 0);
        EXPECT_EQ(nodes[2]->Port().RemoveReceiver(handles[2]), 1);  // already gone
        TeskCanReceiver* h = nullptr;
        nodes[3]->Port().CreateReceiver(&h, &late, 1, 0, 0xFFFF, 0);
        TeskCanReceiver* g = nullptr;
        nodes[3]->Port().CreateReceiver(&g, &gone, 1, 0, 0xFFFF, 0);
        EXPECT_EQ(nodes[3]->Port().RemoveReceiver(g), 0);
        EXPECT_EQ(nodes[3]->Port().RemoveReceiver(g), 1);
        for (CanRecorder& r : crowd) {
            nodes[1]->Port().CreateReceiver(&h, &r, 1, 0, 0xFFFF, 0);
        }
    };
    // Delivery follows creation order; re-create C's receiver so it comes after.
    nodes[2]->Port().RemoveReceiver(handles[2]);
    nodes[2]->Port().CreateReceiver(&handles[2], &sinks[2], 1, 0, 0xFFFF, 0);

    Send(0, 0x100);
    host.RunUntil(SimTime::Ms(1));
    Send(0, 0x101);
    host.RunUntil(SimTime::Ms(2));

    EXPECT_EQ(sinks[2].frames.size(), 0u);
    ASSERT_EQ(late.frames.size(), 1u);
    EXPECT_EQ(late.frames[0].id, 0x101u);
    EXPECT_EQ(sinks[1].frames.size(), 2u);
    EXPECT_EQ(gone.frames.size(), 0u);
    for (const CanRecorder& r : crowd) {
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.frames[0].id, 0x101u);
    }
    EXPECT_EQ(bus->ReceiverCount(), 5u + std::size(crowd));
}

TEST_F(CanBusTest, InvalidFramesAreRefusedAndNothingIsQueued) {
    EXPECT_EQ(nodes[0]->Port().OutputMessage(0xFFFF, 0x800, 0, 8, kData), 1);
    EXPECT_EQ(nodes[0]->Port().OutputMessage(0xFFFF, 0x100, 0, 9, kData), 1);
    EXPECT_EQ(nodes[0]->Port().OutputMessage(0xFFFF, 0x100, 0, 4, nullptr), 1);
    EXPECT_EQ(bus->PendingFrames(), 0u);
    TeskCanReceiver* h = nullptr;
    EXPECT_EQ(nodes[0]->Port().CreateReceiver(&h, nullptr, 1, 0, 0xFFFF, 0), 1);
    EXPECT_EQ(nodes[0]->Port().CreateReceiver(nullptr, &sinks[0], 1, 0, 0xFFFF, 0), 1);
}

// A sender faster than the bus fills only its own bounded queue: the frames beyond it are
// refused (OutputMessage 2) and counted, other senders are unaffected, and the queue takes
// frames again once the bus has sent some.
TEST_F(CanBusTest, EachSendersQueueIsBoundedAndAFullQueueRefuses) {
    std::size_t accepted = 0;
    for (int i = 0; i < 70; ++i) {
        accepted += nodes[0]->Port().OutputMessage(0xFFFF, 0x200, 0, 8, kData) == 0 ? 1 : 0;
    }
    EXPECT_EQ(nodes[0]->Port().OutputMessage(0xFFFF, 0x200, 0, 8, kData), 2);
    EXPECT_EQ(accepted, kMaxQueuedPerMember);
    EXPECT_EQ(bus->Stats().refused, 70 - kMaxQueuedPerMember + 1);
    Send(1, 0x100);  // another node's queue is its own
    EXPECT_EQ(bus->QueuedBy(1), 1u);

    // At the end of the third frame the next of A's has just won the bus: three places.
    host.RunUntil(Duration(0x100) + Duration(0x200) + Duration(0x200));
    EXPECT_EQ(bus->QueuedBy(0), kMaxQueuedPerMember - 3);
    for (int i = 0; i < 3; ++i) {
        Send(0, 0x200);
    }
    EXPECT_EQ(nodes[0]->Port().OutputMessage(0xFFFF, 0x200, 0, 8, kData), 2);
    host.RunUntil(SimTime::S(1));
    EXPECT_EQ(listener.events.size(), 1 + kMaxQueuedPerMember + 3);
    EXPECT_EQ(bus->QueuedBy(0), 0u);
}

// Outside members and the anonymous outside sender fill one queue together; each outside
// member's frames are still its own, named as its when they end.
TEST_F(CanBusTest, FramesFromOutsideShareOneBoundedQueue) {
    const BusMemberId client = bus->AddOutsideMember("client");
    const BusMemberId tap = bus->AddOutsideMember("tap");
    const CanFrame frame = *CanFrame::Make(0x300, 8, kData);
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < kMaxQueuedExternal + 5; ++i) {
        const BusMemberId sender = i % 3 == 0 ? client : i % 3 == 1 ? tap : kExternalSender;
        accepted += bus->Queue(sender, frame) ? 1 : 0;
    }
    EXPECT_EQ(accepted, kMaxQueuedExternal);
    EXPECT_EQ(bus->Stats().refused, 5u);
    EXPECT_EQ(bus->QueuedBy(client), (kMaxQueuedExternal + 2) / 3);
    EXPECT_EQ(bus->QueuedBy(kExternalSender), kMaxQueuedExternal);
    EXPECT_TRUE(bus->Queue(nodes[0]->Member(), frame));  // a node's queue is not the outside one

    // The frame on the wire no longer counts: one place again, for any outside sender.
    host.RunUntil(SimTime::Ns(1));
    EXPECT_EQ(bus->QueuedBy(kExternalSender), kMaxQueuedExternal - 1);
    EXPECT_TRUE(bus->Queue(tap, frame));
    EXPECT_FALSE(bus->Queue(client, frame));
    host.RunUntil(SimTime::S(10));
    ASSERT_EQ(listener.events.size(), kMaxQueuedExternal + 2);
    EXPECT_EQ(listener.events[0].sender, "client");
    EXPECT_EQ(listener.events[1].sender, "tap");
    EXPECT_EQ(bus->QueuedBy(client), 0u);
}

TEST_F(CanBusTest, LoadIsBusyTimeOverElapsedTimeAndFollowsTheBitRate) {
    Send(0, 0x100);
    Send(1, 0x200, 2);
    host.RunUntil(SimTime::Ms(1));
    const SimTime busy = Duration(0x100) + Duration(0x200, 2);
    EXPECT_EQ(bus->Stats().frames, 2u);
    EXPECT_EQ(bus->Stats().standardFrames, 2u);
    EXPECT_EQ(bus->Stats().busy, busy);
    EXPECT_DOUBLE_EQ(bus->Load(host.Now()),
                     static_cast<double>(busy.ToNs()) / SimTime::Ms(1).ToNs());

    // Half the bit rate, twice the time per frame.
    const SimTime at500k = Duration(0x100);
    bus->SetBitRate(250'000);
    EXPECT_EQ(Duration(0x100).ToNs(), 2 * at500k.ToNs());
}

}  // namespace
}  // namespace kavrel::sim
