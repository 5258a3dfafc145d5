// The measurement lifecycle of a node layer: result codes, messages and what each step
// leaves behind on the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "nodelayer/node_config_source.h"
#include "protocol/kavrel_protocol.h"
#include "testcontrol/bus_registry.h"
#include "tests/nodelayer/node_layer_fixture.h"

namespace nodelayer_test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kStandardModeText = "Node layer Kavrel.DLL only works in \"standard\" mode!";

class LifecycleTest : public NodeLayerTest {
  protected:
    LifecycleTest() { DefineNetwork("Body"); }

    std::size_t RegisteredOn(const std::string& bus) {
        const auto entry = busRegistry.find(bus);
        return entry == busRegistry.end() ? 0 : entry->second.registeredNodes.size();
    }
};

struct ModeCase {
    const char* name;
    std::int32_t mode;
    bool failQuery;
    std::int32_t verbosity;
};

class StandardModeTest : public LifecycleTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StandardModeTest, InitRefusesAHostOutsideStandardMode) {
    const ModeCase& c = GetParam();
    SimNode& a = AddNmNode("A", "Body", 1);
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    layer.verbosity = c.verbosity;
    host.Options().simulationMode = c.mode;
    host.Options().failSimulationModeQuery = c.failQuery;

    BeginMeasurement();

    EXPECT_EQ(initResults["A"], 2);
    EXPECT_THAT(Lines(), ElementsAre(kStandardModeText));
    EXPECT_EQ(layer.protocol, nullptr);
    EXPECT_EQ(startResults["A"], host.Options().abortResult);
    EXPECT_EQ(host.AbortCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, StandardModeTest,
                         ::testing::Values(ModeCase{"Bit0Clear", 2, false, 2},
                                           ModeCase{"ShownAtVerbosity0", 0, false, 0},
                                           ModeCase{"FailedQueryOnNewLayer", 1, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, NegativeVerbosityHidesEvenTheStandardModeMessage) {
    SimNode& a = AddNmNode("A", "Body", 1);
    CreateNodeLayer(a).verbosity = -1;
    host.Options().simulationMode = 0;
    BeginMeasurement();
    EXPECT_EQ(initResults["A"], 2);
    EXPECT_THAT(Lines(), IsEmpty());
}

TEST_F(LifecycleTest, StandardModeIsKeptWhenALaterQueryFails) {
    SimNode& a = AddNmNode("A", "Body", 1);
    CreateNodeLayer(a);
    BeginMeasurement();
    ASSERT_EQ(initResults["A"], 0);
    EndMeasurement();

    host.Options().failSimulationModeQuery = true;
    BeginMeasurement();
    EXPECT_EQ(initResults["A"], 0);
    EXPECT_EQ(startResults["A"], 0);
}

TEST_F(LifecycleTest, SuccessfulInitRegistersTheNodeAndItsReceiver) {
    SimNode& a = AddNmNode("A", "Body", 5);
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    BeginMeasurement();

    EXPECT_EQ(initResults["A"], 0);
    EXPECT_EQ(startResults["A"], 0);
    EXPECT_THAT(Lines(), IsEmpty());
    ASSERT_NE(layer.protocol, nullptr);
    EXPECT_EQ(layer.protocol->GetConfig().canId, kBaseAddress + 5);
    EXPECT_EQ(RegisteredOn("Body"), 1u);
    EXPECT_EQ(a.Bus().ReceiverCount(), 1u);
    // Without an interaction layer the node waits for its script.
    EXPECT_EQ(layer.protocol->GetState(), 1);
}

TEST_F(LifecycleTest, RejectedConfigurationFailsInitAndStartAborts) {
    SimNode& a = host.AddNode("A", "Body", {false, true});  // no node identifier
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    host.Options().abortResult = 42;

    BeginMeasurement();

    EXPECT_EQ(initResults["A"], 7);
    EXPECT_THAT(Lines(),
                ElementsAre("Error: Cannot find attribute NmAsrNodeIdentifier for node A!"));
    EXPECT_EQ(layer.protocol, nullptr);
    EXPECT_EQ(startResults["A"], 42);
    EXPECT_EQ(host.AbortCount(), 1u);
    EXPECT_EQ(a.Bus().ReceiverCount(), 0u);

    EndMeasurement();
    EXPECT_EQ(RegisteredOn("Body"), 0u);
}

// Without the module object (the host released it, or never obtained one) no source
// answers: the node is refused silently, before anything is created or registered.
TEST_F(LifecycleTest, WithoutAConfigurationSourceInitRefusesTheNodeSilently) {
    SimNode& a = AddNmNode("A", "Body", 1);
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    NodeConfigSource* const registered = nodeConfigSource;
    ASSERT_NE(registered, nullptr);
    nodeConfigSource = nullptr;

    BeginMeasurement();
    nodeConfigSource = registered;

    EXPECT_EQ(initResults["A"], 7);
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_EQ(layer.protocol, nullptr);
    EXPECT_EQ(a.Bus().ReceiverCount(), 0u);
    EXPECT_EQ(RegisteredOn("Body"), 0u);
    EXPECT_EQ(host.AbortCount(), 1u);
}

// A cycle time of 0 would re-arm the message timer at the same instant for ever. The value
// counts wherever it came from (a database value overrides the INI's): the node is refused
// before its protocol exists, so the measurement is aborted at its start and ends.
struct CycleTimeCase {
    const char* name;
    std::uint32_t iniCycleTime;
    std::optional<double> attribute;
    bool refused;
};

class CycleTimeTest : public LifecycleTest, public ::testing::WithParamInterface<CycleTimeCase> {};

TEST_P(CycleTimeTest, ACycleTimeOfZeroRefusesTheNode) {
    const CycleTimeCase& c = GetParam();
    iniCycleTime = c.iniCycleTime;
    host.Attributes().RemoveNetworkAttribute("Body", "NmAsrCanMsgCycleTime");
    if (c.attribute) {
        host.Attributes().SetNetworkAttribute("Body", "NmAsrCanMsgCycleTime", *c.attribute);
    }
    SimNode& a = AddNmNode("A", "Body", 1, true);  // requests the network at its start
    VNMNodeLayerApi& layer = CreateNodeLayer(a);

    BeginMeasurement();
    RunUntilMs(1000);

    if (!c.refused) {
        EXPECT_EQ(initResults["A"], 0);
        EXPECT_EQ(StateOf(a), 4);  // a PDU every millisecond, Repeat Message over
        return;
    }
    EXPECT_EQ(initResults["A"], 7);
    EXPECT_THAT(Lines(),
                ElementsAre("Error: Message cycle time 0 for node A! NM cannot run on it."));
    EXPECT_EQ(layer.protocol, nullptr);
    EXPECT_EQ(startResults["A"], host.Options().abortResult);
    EXPECT_EQ(RegisteredOn("Body"), 0u);
    EXPECT_EQ(a.Bus().ReceiverCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, CycleTimeTest,
                         ::testing::Values(CycleTimeCase{"DatabaseZero", 640, 0.0, true},
                                           CycleTimeCase{"IniZero", 0, std::nullopt, true},
                                           CycleTimeCase{"DatabaseBelowOne", 640, 0.9, true},
                                           CycleTimeCase{"DatabaseOverIni", 0, 1.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, UnavailableCallbackLookupFailsInitButLeavesTheProtocolUntilEnd) {
    SimNode& a = AddNmNode("A", "Body", 1);
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    host.Options().failCreateFunctionLookup = true;

    BeginMeasurement();

    EXPECT_EQ(initResults["A"], 7);
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_NE(layer.protocol, nullptr);
    EXPECT_EQ(RegisteredOn("Body"), 1u);
    EXPECT_EQ(a.Bus().ReceiverCount(), 0u);  // step 9 was not reached

    layer.StopMeasurement();
    layer.EndMeasurement();
    EXPECT_EQ(layer.protocol, nullptr);
    EXPECT_EQ(RegisteredOn("Body"), 0u);
}

TEST_F(LifecycleTest, MissingSupervisorTimerFailsInitWithoutLeakingTimers) {
    SimNode& a = AddNmNode("A", "Body", 1);
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    const std::size_t timersBefore = host.LiveTimers();
    host.Options().createTimerLimit = 1;  // the timeout supervisor only

    BeginMeasurement();
    EXPECT_EQ(initResults["A"], 7);
    ASSERT_NE(layer.protocol, nullptr);

    EndMeasurement();
    EXPECT_EQ(host.LiveTimers(), timersBefore);
}

// A bus interface that is not a CAN bus, or no host timer for the node: NM cannot run, so
// the node is refused before anything is created, and the host's start aborts.
struct RefusalCase {
    const char* name;
    bool busNotCan;
    bool noTimer;
    const char* message;
};

class NodeRefusalTest : public LifecycleTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(NodeRefusalTest, InitRefusesTheNodeWithAMessage) {
    const RefusalCase& c = GetParam();
    SimNode& a = AddNmNode("A", "Body", 1, true);
    host.Options().busInterfaceNotCan = c.busNotCan;
    host.Options().createTimerLimit = c.noTimer ? 0 : -1;
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    host.Options().createTimerLimit = -1;

    BeginMeasurement();

    EXPECT_EQ(initResults["A"], 7);
    EXPECT_THAT(Lines(), ElementsAre(c.message));
    EXPECT_EQ(layer.protocol, nullptr);
    EXPECT_EQ(RegisteredOn("Body"), 0u);
    EXPECT_EQ(startResults["A"], 0);  // AbortMeasurement's result
    EXPECT_EQ(host.AbortCount(), 1u);
    // Interaction-layer events find no protocol and do nothing.
    a.Il()->RaiseEvent(0);
    a.Il()->RaiseEvent(1);
    RunUntilMs(1000);
    EndMeasurement();

    ReleaseNodeLayer(a);
    EXPECT_EQ(host.OtherBusesOut(), 0);
    EXPECT_EQ(a.BusInterfacesOut(), 0);
    EXPECT_EQ(host.LiveTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeRefusalTest,
    ::testing::Values(RefusalCase{"NotOnACanBus", true, false,
                                  "Error: Node A is not on a CAN bus! NM cannot run on it."},
                      RefusalCase{"NoTimer", false, true,
                                  "Error: No timer for node A! NM cannot run on it."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, StopReleasesExactlyTheHandlesFound) {
    SimNode& a = AddNmNode("A", "Body", 1);
    ScriptLog log(host);
    log.Define(a, "Nm_NetworkModeInd", "");
    log.Define(a, "Nm_PduRxInd", "DDLB[]");
    log.Define(a, "Nm_StateChangeNotification", "LL");
    VNMNodeLayerApi& layer = CreateNodeLayer(a);

    BeginMeasurement();
    EXPECT_EQ(a.OutstandingFunctionHandles(), 3u);

    EXPECT_EQ(layer.StopMeasurement(), 0);
    EXPECT_EQ(a.OutstandingFunctionHandles(), 0u);
    for (TeskScriptFunction* handle : layer.callbackHandles) {
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(layer.StopMeasurement(), 0);

    // Stopped: the protocol and the receiver stay, the callbacks are gone.
    EXPECT_NE(layer.protocol, nullptr);
    EXPECT_EQ(a.Bus().ReceiverCount(), 1u);
    Inject("Body", 0x402, {2, 0, 0, 0, 0, 0, 0, 0});
    RunUntilMs(100);
    EXPECT_THAT(log.calls, IsEmpty());

    EXPECT_EQ(layer.EndMeasurement(), 0);
    EXPECT_EQ(layer.protocol, nullptr);
    EXPECT_EQ(a.Bus().ReceiverCount(), 0u);
    EXPECT_EQ(RegisteredOn("Body"), 0u);
    EXPECT_EQ(layer.EndMeasurement(), 0);
}

TEST_F(LifecycleTest, ANodeLayerCanRunASecondMeasurement) {
    SimNode& a = AddNmNode("A", "Body", 1, true, false);
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    BeginMeasurement();
    RunUntilMs(500);
    EndMeasurement();
    const std::size_t timersBetween = host.LiveTimers();

    BeginMeasurement();
    EXPECT_EQ(initResults["A"], 0);
    EXPECT_EQ(startResults["A"], 0);
    EXPECT_EQ(layer.protocol->GetState(), 5);
    // The IL sleep supervisor of the first measurement was replaced, not added to.
    EXPECT_EQ(host.LiveTimers(), timersBetween + 3);
    EndMeasurement();
}

TEST_F(LifecycleTest, DestroyingARunningNodeLayerLeavesNothingBehind) {
    SimNode& a = AddNmNode("A", "Body", 1, true, false);
    SimNode& b = AddNmNode("B", "Body", 2);
    ScriptLog log(host);
    log.DefineAll(a);
    CreateNodeLayer(a);
    VNMNodeLayerApi& layerB = CreateNodeLayer(b);
    BeginMeasurement();
    RunUntilMs(1000);
    ASSERT_EQ(RegisteredOn("Body"), 2u);

    ReleaseNodeLayer(a);  // neither stopped nor ended

    EXPECT_EQ(RegisteredOn("Body"), 1u);
    EXPECT_TRUE(busRegistry.at("Body").registeredNodes.Contains(layerB.protocol));
    EXPECT_EQ(a.Bus().ReceiverCount(), 1u);  // B's only
    EXPECT_EQ(a.OutstandingFunctionHandles(), 0u);
    EXPECT_EQ(a.Il()->ObserverCount(), 0u);
    EXPECT_EQ(a.BusInterfacesOut(), 0);
    // B's node timer and three supervisors remain; A's timers are all gone.
    EXPECT_EQ(host.LiveTimers(), 4u);
    // The bus and the test-control service go on without A.
    RunUntilMs(5000);
    EXPECT_EQ(GetBusControl(&b)->RequestNetwork("Body", nullptr), 1);
    EXPECT_EQ(layerB.protocol->GetState(), 5);
    RunUntilMs(6000);
    EXPECT_EQ(layerB.protocol->GetState(), 4);
}

TEST_F(LifecycleTest, DestroyingANodeLayerThatNeverRanReleasesTimerAndBus) {
    SimNode& a = AddNmNode("A", "Body", 1);
    CreateNodeLayer(a);
    EXPECT_EQ(host.LiveTimers(), 1u);
    EXPECT_EQ(a.BusInterfacesOut(), 1);
    ReleaseNodeLayer(a);
    EXPECT_EQ(host.LiveTimers(), 0u);
    EXPECT_EQ(a.BusInterfacesOut(), 0);
}

TEST_F(LifecycleTest, GetNodeAndFlagAnswerInEveryState) {
    SimNode& a = AddNmNode("A", "Body", 1);
    VNMNodeLayerApi& layer = CreateNodeLayer(a);
    auto check = [&] {
        TeskNode* node = nullptr;
        EXPECT_EQ(layer.GetNode(&node), 0);
        EXPECT_EQ(node, &a);
        EXPECT_EQ(layer.QueryNodeLayerFlag(), 1);
    };
    check();
    BeginMeasurement();
    check();
    EndMeasurement();
    check();
}

}  // namespace
}  // namespace nodelayer_test
