#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recorders.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

// A node's periodic sender on a host timer: every period it sends its frame and, on every
// third cycle, re-arms with a shorter delay so that cycles of different nodes collide.
class Sender final : public TeskOnTimerSink, public TeskOnCanMessage {
  public:
    Sender(SimHost& host, SimNode& node, std::uint32_t id, std::int64_t periodNs)
        : host_(host), node_(node), id_(id), periodNs_(periodNs) {
        host.Service().CreateTimer(&timer_, &node, this, "sender");
        TeskCanReceiver* receiver = nullptr;
        node.Port().CreateReceiver(&receiver, this, 1, 0, 0xFFFF, 0);
        timer_->Arm(0);
    }
    std::int32_t OnTimerEvent(std::int64_t) override {
        const std::uint8_t data[2] = {static_cast<std::uint8_t>(cycle_), 0x55};
        node_.Port().OutputMessage(0xFFFF, id_, 0, 2, data);
        timer_->Arm(++cycle_ % 3 == 0 ? periodNs_ / 2 : periodNs_);
        return 0;
    }
    std::int32_t OnCanMessage(std::int64_t timeNs, std::uint32_t, std::uint8_t direction,
                              std::uint32_t canId, std::uint32_t, std::uint8_t,
                              const std::uint8_t*) override {
        if (direction == 0 && canId < id_) {
            host_.RunAsNode(node_, [&] {
                host_.Service().WriteString((node_.Name() + " saw " + std::to_string(canId) +
                                             " at " + std::to_string(timeNs))
                                                .c_str());
            });
        }
        return 0;
    }

  private:
    SimHost& host_;
    SimNode& node_;
    std::uint32_t id_;
    std::int64_t periodNs_;
    TeskTimer* timer_ = nullptr;
    int cycle_ = 0;
};

struct Trace {
    std::vector<test::FrameRecorder::Event> frames;
    std::vector<std::string> lines;
    CanBusStats stats;
};

Trace RunNetwork() {
    SimHost host;
    std::vector<std::unique_ptr<Sender>> senders;
    test::FrameRecorder recorder;
    for (int i = 0; i < 8; ++i) {
        SimNode& node = host.AddNode("N" + std::to_string(i), "Body");
        senders.push_back(
            std::make_unique<Sender>(host, node, 0x400u + 7u * (8 - i), SimTime::Ms(10).ToNs()));
        if (i % 2 == 0) {
            const std::uint8_t data[8] = {};
            node.Il()->AddPeriodicFrame(IlPeriodicFrame{*CanFrame::Make(0x100u + i, 8, data),
                                                        SimTime::Ms(5), SimTime::Ms(i)});
            node.Il()->IlStart();
        }
    }
    host.FindBus("Body")->AddListener(&recorder);
    host.RunUntil(SimTime::Ms(500));
    Trace trace{recorder.events, {}, host.FindBus("Body")->Stats()};
    for (const MessageLine& l : host.Messages().Lines()) {
        trace.lines.push_back(std::to_string(l.time.ToNs()) + " " + l.node + " " + l.text);
    }
    return trace;
}

TEST(DeterminismTest, TwoIdenticalRunsGiveIdenticalTraces) {
    const Trace first = RunNetwork();
    const Trace second = RunNetwork();
    ASSERT_GT(first.frames.size(), 500u);
    EXPECT_EQ(first.frames, second.frames);
    EXPECT_EQ(first.lines, second.lines);
    EXPECT_EQ(first.stats.busy, second.stats.busy);
    EXPECT_EQ(first.stats.bits, second.stats.bits);
    // The cycles did collide: some frames had to wait for the bus.
    std::size_t backToBack = 0;
    for (std::size_t i = 1; i < first.frames.size(); ++i) {
        backToBack += first.frames[i].startNs == first.frames[i - 1].endNs ? 1 : 0;
    }
    EXPECT_GT(backToBack, 100u);
}

}  // namespace
}  // namespace kavrel::sim
