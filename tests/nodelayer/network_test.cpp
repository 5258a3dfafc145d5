// Three nodes on one bus with the usual NM times: A's script requests and releases the
// network; B and C have an interaction layer and no script callbacks, so they request the
// network at measurement start and release it when their IL has been idle for the IL
// sleep time. The frames, the states and the IL calls follow, and once everyone has
// released, every node is asleep within the NM timeout plus the wait-bus-sleep time of
// the last NM PDU.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "module/nl_api.h"
#include "protocol/kavrel_protocol.h"
#include "testcontrol/bus_registry.h"
#include "tests/nodelayer/node_layer_fixture.h"

namespace nodelayer_test {
namespace {

using ::testing::ElementsAre;

constexpr NmTimesMs kUsualTimes{640, 2000, 1500, 3200};
constexpr std::int64_t kIlSleepMs = 4000;
constexpr std::int64_t kReleaseAMs = 5000;
// One 8-byte standard frame occupies a 500 kbit/s bus for well under a millisecond.
constexpr std::int64_t kFrameSlackNs = 1000000;

class ThreeNodeNetworkTest : public NodeLayerTest {
  protected:
    ThreeNodeNetworkTest() : logA(host) {
        DefineNetwork("Body", 32, kUsualTimes);
        host.Attributes().SetNetworkAttribute("Body", "GenNWMSleepTime", kIlSleepMs);
        a = &AddNmNode("A", "Body", 1);
        b = &AddNmNode("B", "Body", 2, true, /*ilActive=*/false);
        c = &AddNmNode("C", "Body", 3, true, /*ilActive=*/false);
        logA.Define(*a, "Nm_StateChangeNotification", "LL");
        for (SimNode* node : {a, b, c}) {
            CreateNodeLayer(*node);
        }
        a->Bus().AddListener(&frames);
    }
    ~ThreeNodeNetworkTest() override { a->Bus().RemoveListener(&frames); }

    std::map<std::string, std::int32_t> States() {
        return {{"A", StateOf(*a)}, {"B", StateOf(*b)}, {"C", StateOf(*c)}};
    }
    static std::map<std::string, std::int32_t> All(std::int32_t state) {
        return {{"A", state}, {"B", state}, {"C", state}};
    }

    ScriptLog logA;
    FrameLog frames;
    SimNode* a;
    SimNode* b;
    SimNode* c;
};

TEST_F(ThreeNodeNetworkTest, WakesRunsReleasesAndFallsAsleep) {
    BeginMeasurement();
    for (const char* name : {"A", "B", "C"}) {
        EXPECT_EQ(initResults[name], 0) << name;
        EXPECT_EQ(startResults[name], 0) << name;
    }
    EXPECT_EQ(busRegistry.at("Body").registeredNodes.size(), 3u);
    // B and C requested the network at start; A waits for its script.
    EXPECT_EQ(States(), (std::map<std::string, std::int32_t>{{"A", 1}, {"B", 5}, {"C", 5}}));
    EXPECT_EQ(AsScriptOf(*a, [] { return NM_ReqNetOn(); }), 1);
    EXPECT_EQ(States(), All(5));

    RunUntilMs(3300);  // Repeat Message lasts 3199 ms
    EXPECT_EQ(States(), All(4));
    RunUntilMs(4100);  // B and C released by their IL countdown at 4000 ms
    EXPECT_EQ(States(), (std::map<std::string, std::int32_t>{{"A", 4}, {"B", 3}, {"C", 3}}));
    host.Events().Post(SimTime::Ms(kReleaseAMs),
                       [&] { EXPECT_EQ(AsScriptOf(*a, [] { return NM_ReqNetOff(); }), 1); });
    RunUntilMs(kReleaseAMs + 100);
    EXPECT_EQ(States(), All(3));

    // Every node sends its NM PDU from its cycle offset (id × 640 / 32 ms) every 640 ms
    // until its release: node id in byte 0, control bits 0, no user data.
    ASSERT_FALSE(frames.frames.empty());
    std::map<std::string, std::vector<std::int64_t>> sent;
    for (const auto& frame : frames.frames) {
        const std::uint32_t id = frame.id - kBaseAddress;
        ASSERT_GE(id, 1u);
        ASSERT_LE(id, 3u);
        EXPECT_EQ(frame.sender, std::string(1, char('A' + id - 1)));
        EXPECT_THAT(frame.data, ElementsAre(id, 0, 0, 0, 0, 0, 0, 0));
        sent[frame.sender].push_back(frame.endNs);
    }
    const std::map<std::string, std::pair<std::int64_t, std::int64_t>> expectedPlan = {
        {"A", {20, kReleaseAMs}}, {"B", {40, kIlSleepMs}}, {"C", {60, kIlSleepMs}}};
    for (const auto& [name, plan] : expectedPlan) {
        const auto& times = sent[name];
        std::size_t k = 0;
        for (std::int64_t due = plan.first; due < plan.second; due += 640, ++k) {
            ASSERT_LT(k, times.size()) << name << " misses its PDU due at " << due << " ms";
            EXPECT_GE(times[k], SimTime::Ms(due).ToNs()) << name;
            EXPECT_LT(times[k], SimTime::Ms(due).ToNs() + kFrameSlackNs) << name;
        }
        EXPECT_EQ(times.size(), k) << name << " sent after its release";
    }

    // The last NM PDU: A's at 4500 ms. Nobody sends any more; the NM timeout empties the
    // network into Prepare Bus-Sleep (IL stopped once) and the wait-bus-sleep time to sleep.
    const std::int64_t lastPduNs = frames.frames.back().endNs;
    EXPECT_EQ(frames.frames.back().sender, "A");
    const std::size_t framesAtRelease = frames.frames.size();
    host.RunUntil(SimTime::Ns(lastPduNs) + SimTime::Ms(kUsualTimes.timeout) - SimTime::Ms(1));
    EXPECT_EQ(States(), All(3));
    EXPECT_EQ(b->Il()->StopCalls(), 0u);
    host.RunUntil(SimTime::Ns(lastPduNs) + SimTime::Ms(kUsualTimes.timeout) + SimTime::Ms(1));
    EXPECT_EQ(States(), All(2));
    EXPECT_EQ(b->Il()->StopCalls(), 1u);
    EXPECT_EQ(c->Il()->StopCalls(), 1u);
    host.RunUntil(SimTime::Ns(lastPduNs) +
                  SimTime::Ms(kUsualTimes.timeout + kUsualTimes.waitBusSleep) + SimTime::Ms(1));
    EXPECT_EQ(States(), All(1));

    RunUntilMs(20000);
    EXPECT_EQ(States(), All(1));
    EXPECT_EQ(frames.frames.size(), framesAtRelease);
    for (SimNode* node : {b, c}) {
        EXPECT_EQ(node->Il()->StartCalls(), 0u) << node->Name();
        EXPECT_EQ(node->Il()->StopCalls(), 1u) << node->Name();
    }
    ASSERT_EQ(logA.calls.size(), 5u);
    EXPECT_THAT(logA.calls,
                ElementsAre("Nm_StateChangeNotification(1,5)", "Nm_StateChangeNotification(5,4)",
                            "Nm_StateChangeNotification(4,3)", "Nm_StateChangeNotification(3,2)",
                            "Nm_StateChangeNotification(2,1)"));
    EXPECT_EQ(logA.timesNs[0], 0);
    EXPECT_EQ(logA.timesNs[1], SimTime::Ms(3199).ToNs());
    EXPECT_EQ(logA.timesNs[2], SimTime::Ms(kReleaseAMs).ToNs());
    EXPECT_EQ(logA.timesNs[3], lastPduNs + SimTime::Ms(kUsualTimes.timeout).ToNs());
    EXPECT_EQ(logA.timesNs[4],
              lastPduNs + SimTime::Ms(kUsualTimes.timeout + kUsualTimes.waitBusSleep).ToNs());

    EndMeasurement();
    EXPECT_TRUE(busRegistry.empty());
    EXPECT_EQ(a->Bus().ReceiverCount(), 0u);
}

TEST_F(ThreeNodeNetworkTest, AWakeUpFrameStartsTheIlNodesButNotTheScriptNode) {
    BeginMeasurement();
    RunUntilMs(20000);  // B and C released at 4000 ms; nobody requests any more
    ASSERT_EQ(States(), All(1));

    // B and C are asleep with an IL: a wake-up frame starts them passively. A's script
    // lacks Nm_NetworkStartInd, so A stays asleep.
    Inject("Body", 0x410, {0x10, 0, 0, 0, 0, 0, 0, 0});
    RunUntilMs(20010);
    EXPECT_EQ(States(), (std::map<std::string, std::int32_t>{{"A", 1}, {"B", 5}, {"C", 5}}));
    EXPECT_EQ(b->Il()->StartCalls(), 1u);
    EXPECT_EQ(c->Il()->StartCalls(), 1u);
}

}  // namespace
}  // namespace nodelayer_test
