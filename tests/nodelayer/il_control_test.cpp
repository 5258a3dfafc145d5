// The interaction-layer (IL) coupling: the default reactions when the script lacks a
// callback, the request at measurement start, IL events, and the IL sleep countdown that
// releases the network.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "module/nl_api.h"
#include "nodelayer/supervisor_impl.h"
#include "protocol/kavrel_protocol.h"
#include "tests/nodelayer/node_layer_fixture.h"

namespace nodelayer_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class IlControlTest : public NodeLayerTest {
  protected:
    IlControlTest() : log(host) { DefineNetwork("Body"); }
    kavrel::sim::IlService& Il(SimNode& node) { return *node.Il(); }

    ScriptLog log;
};

TEST_F(IlControlTest, WithoutAnIlTheNodeWaitsForItsScriptAndIgnoresWakeUps) {
    SimNode& a = AddNmNode("A", "Body", 1);
    CreateNodeLayer(a);
    FrameLog frames;
    a.Bus().AddListener(&frames);
    BeginMeasurement();
    EXPECT_EQ(startResults["A"], 0);
    EXPECT_EQ(StateOf(a), 1);

    Inject("Body", 0x402, {2, 0, 0, 0, 0, 0, 0, 0});
    RunUntilMs(2000);

    EXPECT_EQ(StateOf(a), 1);
    ASSERT_EQ(frames.frames.size(), 1u);  // the injected frame only
    a.Bus().RemoveListener(&frames);
}

// With an IL and no script callbacks: no IlStart for the measurement's own first request,
// IlStop on entering Prepare Bus-Sleep, IlStart on later entries into network mode, and a
// wake-up frame starts NM passively.
TEST_F(IlControlTest, DefaultsCoupleNmToTheIl) {
    SimNode& a = AddNmNode("A", "Body", 1, true, /*ilActive=*/false);
    host.Attributes().SetNodeAttribute("Body", "A", "GenNodSleepTime", 500);
    CreateNodeLayer(a);
    BeginMeasurement();

    EXPECT_EQ(StateOf(a), 5);
    EXPECT_EQ(Il(a).StartCalls(), 0u);

    // Released at 500 ms; last PDU at 403 ms; Prepare Bus-Sleep 300 ms later, then Bus-Sleep.
    RunUntilMs(700);
    EXPECT_EQ(StateOf(a), 3);
    EXPECT_EQ(Il(a).StopCalls(), 0u);
    RunUntilMs(705);
    EXPECT_EQ(StateOf(a), 2);
    EXPECT_EQ(Il(a).StopCalls(), 1u);
    RunUntilMs(1000);
    EXPECT_EQ(StateOf(a), 1);
    EXPECT_EQ(Il(a).StopCalls(), 1u);

    Inject("Body", 0x402, {2, 0, 0, 0, 0, 0, 0, 0});
    RunUntilMs(1010);
    EXPECT_EQ(StateOf(a), 5);  // passive start-up
    EXPECT_EQ(Il(a).StartCalls(), 1u);

    RunUntilMs(3000);  // a passive start-up requests nothing: Ready Sleep, then asleep again
    ASSERT_EQ(StateOf(a), 1);
    EXPECT_EQ(Il(a).StopCalls(), 2u);
    Il(a).RaiseEvent(0);  // the IL needs the network
    EXPECT_EQ(StateOf(a), 5);
    EXPECT_EQ(Il(a).StartCalls(), 2u);
}

TEST_F(IlControlTest, ScriptCallbacksReplaceTheDefaults) {
    SimNode& a = AddNmNode("A", "Body", 1, true, false);
    host.Attributes().SetNodeAttribute("Body", "A", "GenNodSleepTime", 500);
    log.Define(a, "Nm_PrepareBusSleepModeInd", "");
    log.Define(a, "Nm_NetworkModeInd", "");
    log.Define(a, "Nm_NetworkStartInd", "");
    CreateNodeLayer(a);
    BeginMeasurement();
    RunUntilMs(1000);
    ASSERT_EQ(StateOf(a), 1);

    Inject("Body", 0x402, {2, 0, 0, 0, 0, 0, 0, 0});
    RunUntilMs(1010);
    EXPECT_EQ(StateOf(a), 1);
    Il(a).RaiseEvent(0);
    EXPECT_EQ(StateOf(a), 5);

    EXPECT_EQ(Il(a).StartCalls(), 0u);
    EXPECT_EQ(Il(a).StopCalls(), 0u);
    EXPECT_THAT(log.calls, ElementsAre("Nm_NetworkModeInd()", "Nm_PrepareBusSleepModeInd()",
                                       "Nm_NetworkStartInd()", "Nm_NetworkModeInd()"));
}

// The IL sleep time T: node attribute over network attribute over INI default; the
// network is released T after the countdown started (measurement start, IL idle). T = 0
// never releases.
struct SleepTimeCase {
    const char* name;
    std::optional<double> nodeMs;
    std::optional<double> networkMs;
    std::uint32_t iniMs;
    std::optional<std::int64_t> releaseMs;
};

class IlSleepTimeTest : public IlControlTest,
                        public ::testing::WithParamInterface<SleepTimeCase> {};

TEST_P(IlSleepTimeTest, ReleasesTheNetworkAfterTheSleepTime) {
    const SleepTimeCase& c = GetParam();
    SimNode& a = AddNmNode("A", "Body", 1, true, false);
    if (c.nodeMs) {
        host.Attributes().SetNodeAttribute("Body", "A", "GenNodSleepTime", *c.nodeMs);
    }
    if (c.networkMs) {
        host.Attributes().SetNetworkAttribute("Body", "GenNWMSleepTime", *c.networkMs);
    }
    iniIlSleepTime = c.iniMs;
    log.Define(a, "Nm_StateChangeNotification", "LL");
    CreateNodeLayer(a);

    BeginMeasurement();
    RunUntilMs(10000);

    if (c.releaseMs) {
        ASSERT_GE(log.calls.size(), 3u);
        EXPECT_EQ(log.calls[2], "Nm_StateChangeNotification(4,3)");
        EXPECT_EQ(log.timesNs[2], SimTime::Ms(*c.releaseMs).ToNs());
    } else {
        EXPECT_THAT(log.calls, ElementsAre("Nm_StateChangeNotification(1,5)",
                                           "Nm_StateChangeNotification(5,4)"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Precedence, IlSleepTimeTest,
    ::testing::Values(SleepTimeCase{"IniDefault", {}, {}, 700, 700},
                      SleepTimeCase{"NetworkOverIni", {}, 900, 700, 900},
                      SleepTimeCase{"NodeOverNetwork", 1100, 900, 700, 1100},
                      SleepTimeCase{"NodeZeroNeverExpires", 0, 900, 700, std::nullopt},
                      SleepTimeCase{"IniZeroNeverExpires", {}, {}, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IlControlTest, AnActiveIlHoldsTheCountdownUntilItGoesIdle) {
    SimNode& a = AddNmNode("A", "Body", 1, true, /*ilActive=*/true);
    host.Attributes().SetNodeAttribute("Body", "A", "GenNodSleepTime", 800);
    log.Define(a, "Nm_StateChangeNotification", "LL");
    CreateNodeLayer(a);
    BeginMeasurement();

    RunUntilMs(2000);
    EXPECT_EQ(StateOf(a), 4);
    Il(a).SetActive(false);  // event 1 at 2000 ms: countdown to 2800 ms
    RunUntilMs(2500);
    Il(a).SetActive(true);  // stopped again
    RunUntilMs(4000);
    EXPECT_EQ(StateOf(a), 4);
    Il(a).SetActive(false);  // restarted with the full time at 4000 ms
    RunUntilMs(6000);

    ASSERT_GE(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[2], "Nm_StateChangeNotification(4,3)");
    EXPECT_EQ(log.timesNs[2], SimTime::Ms(4800).ToNs());
}

TEST_F(IlControlTest, TheScriptsSleepTimeAppliesFromTheNextCountdown) {
    SimNode& a = AddNmNode("A", "Body", 1, true, true);
    host.Attributes().SetNodeAttribute("Body", "A", "GenNodSleepTime", 800);
    log.Define(a, "Nm_StateChangeNotification", "LL");
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    BeginMeasurement();
    auto* supervisor = dynamic_cast<VSupervisorImpl*>(layer.ilSleepSupervisor);
    ASSERT_NE(supervisor, nullptr);
    EXPECT_EQ(supervisor->time, SimTime::Ms(800).ToNs());

    EXPECT_EQ(AsScriptOf(a, [] { return NM_SetILSleepTime(1500); }), 1);
    RunUntilMs(1000);
    Il(a).SetActive(false);
    RunUntilMs(5000);

    ASSERT_GE(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[2], "Nm_StateChangeNotification(4,3)");
    EXPECT_EQ(log.timesNs[2], SimTime::Ms(2500).ToNs());
}

TEST_F(IlControlTest, UnknownIlEventsAreLoggedAtLevel4) {
    SimNode& a = AddNmNode("A", "Body", 1, true);
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    BeginMeasurement();

    Il(a).RaiseEvent(7);
    EXPECT_THAT(Lines(), IsEmpty());
    layer.verbosity = 4;
    Il(a).RaiseEvent(7);
    Il(a).RaiseEvent(-3);
    EXPECT_THAT(Lines(), ElementsAre("Unknown interaction layer event 7",
                                     "Unknown interaction layer event -3"));
}

TEST_F(IlControlTest, WithoutATimerForTheSleepCountdownTheNodeRunsWithoutIt) {
    SimNode& a = AddNmNode("A", "Body", 1, true, false);
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    host.Options().createTimerLimit = 3;  // the protocol's three supervisors only
    BeginMeasurement();

    EXPECT_EQ(initResults["A"], 0);
    EXPECT_EQ(layer.ilSleepSupervisor, nullptr);
    EXPECT_EQ(StateOf(a), 5);
    Il(a).RaiseEvent(1);
    RunUntilMs(10000);
    EXPECT_EQ(StateOf(a), 4);  // never released on the IL's account
    EXPECT_EQ(AsScriptOf(a, [] { return NM_SetILSleepTime(100); }), 0);
}

TEST_F(IlControlTest, AFailedIlAcquisitionLeavesTheNodeWithoutIl) {
    SimNode& a = AddNmNode("A", "Body", 1, true, false);
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    EXPECT_EQ(layer.ReleaseServices(), 0);  // nothing acquired yet
    host.Options().getNlServiceFailure = 9;
    EXPECT_EQ(layer.AcquireServices(), 9);
    EXPECT_EQ(layer.ilService, nullptr);

    BeginMeasurement();
    EXPECT_EQ(startResults["A"], 0);
    EXPECT_EQ(StateOf(a), 1);
    EXPECT_EQ(layer.ilSleepSupervisor, nullptr);
    EXPECT_EQ(Il(a).ObserverCount(), 0u);
}

}  // namespace
}  // namespace nodelayer_test
