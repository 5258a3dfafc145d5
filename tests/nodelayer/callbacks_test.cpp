// Script callbacks: their lookup with its messages, the argument block each callback
// receives, and that nothing is called once the handles are given back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/nl_api.h"
#include "protocol/kavrel_protocol.h"
#include "tests/nodelayer/node_layer_fixture.h"

namespace nodelayer_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::string OptionalMissing(const std::string& name) {
    return "Optional callback function " + name + " not found or invalid argument list.";
}

const std::vector<std::string> kAllCallbacks = {"Nm_PrepareBusSleepModeInd",
                                                "Nm_NetworkModeInd",
                                                "Nm_BusSleepModeInd",
                                                "Nm_PduRxInd",
                                                "Nm_PreSendInd",
                                                "Nm_RemoteSleepInd",
                                                "Nm_ControlBitVectorInd",
                                                "Nm_NetworkStartInd",
                                                "Nm_StateChangeNotification"};

class CallbacksTest : public NodeLayerTest {
  protected:
    CallbacksTest() : log(host) {
        DefineNetwork("Body");
        node = &AddNmNode("A", "Body", 1);
    }
    VNMNodeLayerApi& Layer() { return LayerOf(*node); }
    std::vector<std::string> CallsWithout(const std::string& name) const {
        std::vector<std::string> calls;
        std::copy_if(log.calls.begin(), log.calls.end(), std::back_inserter(calls),
                     [&](const std::string& c) { return c.rfind(name + "(", 0) != 0; });
        return calls;
    }

    SimNode* node;
    ScriptLog log;
};

TEST_F(CallbacksTest, MissingOptionalCallbacksAreListedOnlyFromVerbosity3) {
    CreateNodeLayer(*node).verbosity = 3;
    log.Define(*node, "Nm_NetworkModeInd", "");
    log.Define(*node, "Nm_StateChangeNotification", "LL");

    BeginMeasurement();

    EXPECT_EQ(initResults["A"], 0);
    std::vector<std::string> expected;
    for (const std::string& name : kAllCallbacks) {
        if (name != "Nm_NetworkModeInd" && name != "Nm_StateChangeNotification") {
            expected.push_back(OptionalMissing(name));
        }
    }
    EXPECT_THAT(Lines(), ElementsAreArray(expected));
}

TEST_F(CallbacksTest, AScriptWithoutCallbacksGetsNineLinesAtVerbosity3AndNoneAt2) {
    SimNode& b = AddNmNode("B", "Body", 2);
    CreateNodeLayer(*node).verbosity = 3;
    CreateNodeLayer(b);  // verbosity 2

    BeginMeasurement();

    EXPECT_EQ(initResults["A"], 0);
    EXPECT_EQ(initResults["B"], 0);
    std::vector<std::string> expected;
    for (const std::string& name : kAllCallbacks) {
        expected.push_back(OptionalMissing(name));
    }
    EXPECT_THAT(Lines(), ElementsAreArray(expected));
    for (const auto& line : host.Messages().Lines()) {
        EXPECT_EQ(line.node, "");  // written outside any script
    }
}

TEST_F(CallbacksTest, ACallbackWithAnotherSignatureIsReportedAndNeverCalled) {
    CreateNodeLayer(*node).verbosity = 3;
    log.Define(*node, "Nm_PduRxInd", "DDL");
    log.Define(*node, "Nm_StateChangeNotification", "L");

    BeginMeasurement();
    Inject("Body", 0x402, {2, 0, 0, 0, 0, 0, 0, 0});
    RunUntilMs(50);
    AsScriptOf(*node, [] { return NM_ReqNetOn(); });
    RunUntilMs(500);

    EXPECT_THAT(log.calls, IsEmpty());
    const auto lines = Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), OptionalMissing("Nm_PduRxInd")), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), OptionalMissing("Nm_StateChangeNotification")),
              1);
}

TEST_F(CallbacksTest, MandatoryCallbacksAreCountedAndReportedAtLevel2) {
    VNMNodeLayerApi& layer = CreateNodeLayer(*node);
    log.Define(*node, "Nm_Present", "D");
    // A name with conversion specifiers is written as it stands.
    const NmCallbackEntry table[] = {{"Nm_Present", "D", 'V', 1},
                                     {"Nm_Absent", "", 'V', 1},
                                     {"Nm_%s%n%d", "", 'V', 1},
                                     {"Nm_Optional", "", 'V', 2}};
    TeskScriptFunction* handles[4] = {};

    EXPECT_EQ(layer.LookupCallbacks(table, 4, handles), 2);

    EXPECT_NE(handles[0], nullptr);
    EXPECT_EQ(handles[1], nullptr);
    EXPECT_EQ(handles[2], nullptr);
    EXPECT_EQ(handles[3], nullptr);
    EXPECT_THAT(
        Lines(),
        ElementsAre("Mandatory callback function Nm_Absent not found or invalid argument list!",
                    "Mandatory callback function Nm_%s%n%d not found or invalid argument "
                    "list!"));
    node->ReleaseFunction(handles[0]);
    EXPECT_EQ(host.LiveLookups(), 0u);
}

TEST_F(CallbacksTest, WithoutALookupServiceTheHandlesStayUntouched) {
    VNMNodeLayerApi& layer = CreateNodeLayer(*node);
    host.Options().failCreateFunctionLookup = true;
    auto* marker = reinterpret_cast<TeskScriptFunction*>(&layer);
    TeskScriptFunction* handles[1] = {marker};
    EXPECT_EQ(layer.LookupCallbacks(NmCallbackTable, 1, handles), -1);
    EXPECT_EQ(handles[0], marker);
}

TEST_F(CallbacksTest, AWakeUpFrameGivesPduRxThenControlBitVectorThenNetworkStart) {
    CreateNodeLayer(*node);
    log.DefineAll(*node);
    BeginMeasurement();

    Inject("Body", 0x402, {2, 0x41, 0xAA, 0xBB});
    RunUntilMs(10);

    EXPECT_THAT(log.calls, ElementsAre("Nm_PduRxInd(1026,2,1,{2 41 aa bb})",
                                       "Nm_ControlBitVectorInd(2,65)", "Nm_NetworkStartInd()"));
    EXPECT_EQ(StateOf(*node), 1);  // the script does not start NM
}

TEST_F(CallbacksTest, ANodeRunThroughAllStatesNotifiesInOrder) {
    CreateNodeLayer(*node);
    log.DefineAll(*node);
    BeginMeasurement();

    AsScriptOf(*node, [] { return NM_ReqNetOn(); });
    RunUntilMs(2000);  // alone: remote sleep after 1350 ms of Normal Operation
    AsScriptOf(*node, [] { return NM_ReqNetOff(); });
    RunUntilMs(4000);

    EXPECT_THAT(CallsWithout("Nm_PreSendInd"),
                ElementsAre("Nm_NetworkModeInd()", "Nm_StateChangeNotification(1,5)",
                            "Nm_StateChangeNotification(5,4)", "Nm_RemoteSleepInd(1)",
                            "Nm_StateChangeNotification(4,3)", "Nm_StateChangeNotification(3,2)",
                            "Nm_PrepareBusSleepModeInd()", "Nm_StateChangeNotification(2,1)",
                            "Nm_BusSleepModeInd()"));
}

TEST_F(CallbacksTest, PreSendIndMayChangeTheLengthAndTheBytesSent) {
    CreateNodeLayer(*node);
    FrameLog frames;
    node->Bus().AddListener(&frames);
    log.Define(*node, "Nm_PreSendInd", "W[]B[]", [](const ScriptArgs& args) {
        args[0].Elements<std::uint16_t>()[0] = 5;
        args[1].Elements<std::uint8_t>()[3] += 0x11;
    });
    BeginMeasurement();

    AsScriptOf(*node, [] { return NM_ReqNetOn(); });
    RunUntilMs(150);  // first PDU after the cycle offset of 3 ms, the second 100 ms later

    EXPECT_THAT(log.calls, ElementsAre("Nm_PreSendInd({8},{1 0 0 0 0 0 0 0})",
                                       "Nm_PreSendInd({8},{1 0 0 11 0 0 0 0})"));
    ASSERT_EQ(frames.frames.size(), 2u);
    EXPECT_EQ(frames.frames[0].id, kBaseAddress + 1);
    EXPECT_THAT(frames.frames[0].data, ElementsAre(1, 0, 0, 0x11, 0));
    EXPECT_THAT(frames.frames[1].data, ElementsAre(1, 0, 0, 0x22, 0));
    node->Bus().RemoveListener(&frames);
}

TEST_F(CallbacksTest, PduRxIndNeverClaimsMoreThanTheEightStoredBytes) {
    VNMNodeLayerApi& layer = CreateNodeLayer(*node);
    log.Define(*node, "Nm_PduRxInd", "DDLB[]");
    BeginMeasurement();
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    layer.PduRxInd(0x402, 2, 0, data, 15);
    layer.PduRxInd(0x402, 2, 0, data, 0);

    EXPECT_THAT(log.calls,
                ElementsAre("Nm_PduRxInd(1026,2,0,{1 2 3 4 5 6 7 8})", "Nm_PduRxInd(1026,2,0,{})"));
}

TEST_F(CallbacksTest, AfterStopNoIndicationCallsTheScript) {
    VNMNodeLayerApi& layer = CreateNodeLayer(*node);
    log.DefineAll(*node);
    BeginMeasurement();
    layer.StopMeasurement();

    Inject("Body", 0x402, {2, 1, 0, 0, 0, 0, 0, 0});
    RunUntilMs(100);
    layer.StateChangeNotification(1, 5);
    layer.PreSendInd(nullptr, nullptr);

    EXPECT_THAT(log.calls, IsEmpty());
}

TEST_F(CallbacksTest, CallScriptFunctionWithoutAHandleGivesMinus8) {
    EXPECT_EQ(CallScriptFunction(nullptr), -8);
    EXPECT_EQ(CallScriptFunction(nullptr, TeskArgSlot{1}, TeskArgSlot{2}), -8);
}

}  // namespace
}  // namespace nodelayer_test
