// Benchmarks of the simulation host's core: the scheduler and frame delivery on a bus.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "host/tesk_can.h"
#include "sim/simhost/can_bus.h"
#include "sim/simhost/scheduler.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

// A source that re-arms itself with a pseudo-random delay: the scheduler's steady state
// with n pending events.
class Rearming final : public EventHandler {
  public:
    Rearming(Scheduler& s, std::uint32_t seed) : s_(s), id_(s.AddSource(this)), rng_(seed) {}
    void Start() { s_.ScheduleIn(id_, SimTime::Ns(Delay())); }
    void OnEvent(SimTime) override { s_.ScheduleIn(id_, SimTime::Ns(Delay())); }

  private:
    std::int64_t Delay() { return 1'000 + static_cast<std::int64_t>(rng_() % 1'000'000); }
    Scheduler& s_;
    Scheduler::SourceId id_;
    std::minstd_rand rng_;
};

void BM_SchedulerEvent(benchmark::State& state) {
    Scheduler s;
    std::vector<std::unique_ptr<Rearming>> sources;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        sources.push_back(std::make_unique<Rearming>(s, static_cast<std::uint32_t>(i + 1)));
        sources.back()->Start();
    }
    for (auto _ : state) {
        s.RunNext();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["heap"] = static_cast<double>(s.HeapSize());
}
BENCHMARK(BM_SchedulerEvent)->Arg(16)->Arg(512)->Arg(4096);

// Restarting a pending deadline (a supervisor restarted by every received frame): moved
// later, it keeps its heap entry, which takes the new time when it surfaces; entries
// orphaned by an earlier time are purged in bulk.
void BM_SchedulerReschedule(benchmark::State& state) {
    Scheduler s;
    std::vector<std::unique_ptr<Rearming>> sources;
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        sources.push_back(std::make_unique<Rearming>(s, static_cast<std::uint32_t>(i + 1)));
        sources.back()->Start();
    }
    class Idle final : public EventHandler {
      public:
        void OnEvent(SimTime) override {}
    } idle;
    const Scheduler::SourceId deadline = s.AddSource(&idle);
    std::int64_t t = 2'000'000;
    for (auto _ : state) {
        s.ScheduleAt(deadline, SimTime::Ns(t++));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["heap"] = static_cast<double>(s.HeapSize());
}
BENCHMARK(BM_SchedulerReschedule)->Arg(512);

// Posting and running one-off actions (scenario steps; allocates).
void BM_SchedulerPost(benchmark::State& state) {
    Scheduler s;
    std::int64_t t = 0;
    for (auto _ : state) {
        s.Post(SimTime::Ns(++t), [] {});
        s.RunNext();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SchedulerPost);

// A scenario's timeline: n actions posted up front at distinct times, then run in time
// order. Each posted action must be found in constant time when it runs, or the whole
// timeline costs n^2.
void BM_SchedulerPostedTimeline(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    for (auto _ : state) {
        Scheduler s;
        std::int64_t ran = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            s.Post(SimTime::Us(i + 1), [&ran] { ran++; });
        }
        s.RunUntil(SimTime::S(10));
        benchmark::DoNotOptimize(ran);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SchedulerPostedTimeline)->Arg(160'000)->Unit(benchmark::kMillisecond);

// A receiver that only touches the frame, as a node layer's first check would.
class CountingSink final : public TeskOnCanMessage {
  public:
    std::int32_t OnCanMessage(std::int64_t, std::uint32_t, std::uint8_t direction,
                              std::uint32_t canId, std::uint32_t, std::uint8_t dlc,
                              const std::uint8_t* data) override {
        sum_ += direction + canId + dlc + data[0];
        return 0;
    }
    std::uint64_t sum_ = 0;
};

// One frame from one of n nodes delivered to all n receivers (each node's own receiver
// gets direction 1). Items are deliveries, so the time per item is the cost of one
// frame to one receiver, arbitration and bit timing shared out.
void BM_BusFrameToReceivers(benchmark::State& state) {
    const auto nodes = static_cast<std::size_t>(state.range(0));
    Scheduler s;
    CanBus bus(s, "Body");
    std::vector<CountingSink> sinks(nodes);
    std::vector<BusMemberId> members;
    for (std::size_t i = 0; i < nodes; ++i) {
        members.push_back(bus.AddMember("N" + std::to_string(i)));
        bus.AddReceiver(members.back(), &sinks[i]);
    }
    const std::uint8_t data[8] = {0x05, 0x10, 1, 2, 3, 4, 5, 6};
    const CanFrame frame = *CanFrame::Make(0x405, 8, data);
    std::size_t sender = 0;
    for (auto _ : state) {
        bus.Queue(members[sender], frame);
        sender = (sender + 1) % nodes;
        s.RunNext();  // arbitration
        s.RunNext();  // end of frame: delivery
    }
    benchmark::DoNotOptimize(sinks[0].sum_);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nodes));
}
BENCHMARK(BM_BusFrameToReceivers)->Arg(1)->Arg(16)->Arg(512);

// An NM-like network on the full host: 512 nodes, each sending one frame per 640 ms
// cycle from a host timer, every node receiving every frame. Items are deliveries.
class CycleSender final : public TeskOnTimerSink {
  public:
    CycleSender(SimHost& host, SimNode& node, std::uint32_t id, std::int64_t offsetNs)
        : node_(node), id_(id) {
        host.Service().CreateTimer(&timer_, &node, this, "cycle");
        timer_->Arm(offsetNs);
    }
    std::int32_t OnTimerEvent(std::int64_t) override {
        const std::uint8_t data[8] = {static_cast<std::uint8_t>(id_), 0x10};
        node_.Port().OutputMessage(0xFFFF, id_, 0, 8, data);
        timer_->Arm(SimTime::Ms(640).ToNs());
        return 0;
    }

  private:
    SimNode& node_;
    std::uint32_t id_;
    TeskTimer* timer_ = nullptr;
};

void BM_HostNmCycle512(benchmark::State& state) {
    constexpr int kNodes = 512;
    SimHost host;
    std::vector<std::unique_ptr<CycleSender>> senders;
    std::vector<CountingSink> sinks(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        SimNode& node = host.AddNode("N" + std::to_string(i), "Body", NodeOptions{.withIl = false});
        TeskCanReceiver* r = nullptr;
        node.Port().CreateReceiver(&r, &sinks[i], 1, 0, 0xFFFF, 0);
        senders.push_back(std::make_unique<CycleSender>(host, node, 0x400u + i,
                                                        SimTime::Ms(640).ToNs() * i / kNodes));
    }
    SimTime end = SimTime::Zero();
    for (auto _ : state) {
        end += SimTime::Ms(640);
        host.RunUntil(end);
    }
    const CanBus& bus = *host.FindBus("Body");
    state.SetItemsProcessed(static_cast<std::int64_t>(bus.Stats().frames) * kNodes);
    state.counters["bus_load"] = bus.Load(host.Now());
}
BENCHMARK(BM_HostNmCycle512)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kavrel::sim

BENCHMARK_MAIN();
