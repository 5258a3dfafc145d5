// The script functions as a node's script calls them: the no-node results and the
// GetNodePtr message, and the functions that do more than pass a protocol result on.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "module/ini_defaults.h"
#include "module/nl_api.h"
#include "nodelayer/supervisor_impl.h"
#include "tests/module/module_fixture.h"

namespace {

constexpr char kNoNodeLayer[] = "Illegal Function Call at .\\nl_api: GetNodePtr()";

struct ScriptCall {
    const char* name;
    std::function<std::int64_t()> call;  // the function's result; 0 for the void ones
    std::int64_t noNodeResult;
};

const std::vector<ScriptCall>& AllCalls() {
    static std::uint8_t buffer[8];
    static const std::vector<ScriptCall> calls = {
        {"NM_ReqNetOn", [] { return NM_ReqNetOn(); }, -1},
        {"NM_ReqNetOff", [] { return NM_ReqNetOff(); }, -1},
        {"NM_PassiveStartUp", [] { return NM_PassiveStartUp(); }, -1},
        {"NM_ReqBusSynch", [] { return NM_ReqBusSynch(); }, -1},
        {"NM_ReqRepeatMessageState", [] { return NM_ReqRepeatMessageState(); }, -1},
        {"NM_GetNodeState", [] { return NM_GetNodeState(5); }, -1},
        {"NM_SetUserData", [] { return NM_SetUserData(buffer, 6), 0; }, 0},
        {"NM_GetUserData", [] { return NM_GetUserData(buffer, 8); }, -1},
        {"NM_GetPduData", [] { return NM_GetPduData(buffer, 8); }, -1},
        {"NM_GetNodeIdentifier", [] { return NM_GetNodeIdentifier(); }, -1},
        {"NM_GetRemoteSleep", [] { return NM_GetRemoteSleep(); }, 0},
        {"NM_SetControlBits", [] { return NM_SetControlBits(1), 0; }, 0},
        {"NM_ActivateBusLoadReduction", [] { return NM_ActivateBusLoadReduction(); }, -1},
        {"NM_DeactivateBusLoadReduction", [] { return NM_DeactivateBusLoadReduction(); }, -1},
        {"NM_DisableCommunication", [] { return NM_DisableCommunication(); }, -1},
        {"NM_EnableCommunication", [] { return NM_EnableCommunication(); }, -1},
        {"NM_GetState", [] { return NM_GetState(); }, -1},
        {"NM_EnablePassiveMode", [] { return NM_EnablePassiveMode(); }, -1},
        {"NM_DisablePassiveMode", [] { return NM_DisablePassiveMode(); }, -1},
        {"NM_GetNodeId", [] { return NM_GetNodeId(); }, 0},
        {"NM_SetVerbosity", [] { return NM_SetVerbosity(3), 0; }, 0},
        {"NM_GetDLLInfo(16)", [] { return NM_GetDLLInfo(16); }, 0},
        {"NM_SetILSleepTime", [] { return NM_SetILSleepTime(100); }, 0},
    };
    return calls;
}

class NlApiTest : public ModuleFixture {
  protected:
    NlApiTest() {
        ReadIniDefaultsFromFile(&host.Service(), "");
        DefineNetwork("Body");
    }
};

TEST_F(NlApiTest, WithoutNodeLayerEachCallGivesItsNoNodeResultAndOneMessage) {
    // A script of a node that has no node layer of this module.
    kavrel::sim::SimNode& node = host.AddNode("Other", "Body");
    for (bool inScript : {false, true}) {
        for (const ScriptCall& c : AllCalls()) {
            host.Messages().Clear();
            const std::int64_t result =
                inScript ? host.RunAsNode(node, [&] { return c.call(); }) : c.call();
            EXPECT_EQ(result, c.noNodeResult) << c.name;
            EXPECT_EQ(MessageTexts(), std::vector<std::string>{kNoNodeLayer}) << c.name;
        }
    }
}

TEST_F(NlApiTest, WithoutProtocolTheCallsGiveTheirNoNodeResultSilently) {
    kavrel::sim::SimNode& node = AddNmNode("Door", "Body", 5);
    VNMNodeLayerApi* layer = CreateNodeLayer(node);
    for (const ScriptCall& c : AllCalls()) {
        host.Messages().Clear();
        EXPECT_EQ(host.RunAsNode(node, [&] { return c.call(); }), c.noNodeResult) << c.name;
        EXPECT_TRUE(host.Messages().Lines().empty()) << c.name;
    }
    // Verbosity and version numbers need the node layer only.
    EXPECT_EQ(layer->verbosity, 3);
    EXPECT_EQ(host.RunAsNode(node, [] { return NM_GetDLLInfo(0); }), 0x00020102u);
}

TEST_F(NlApiTest, NodeNameIsCutToTheBufferAndNeedsNoNodeLayer) {
    kavrel::sim::SimNode& node = host.AddNode("Gateway", "Body");
    char buffer[16];
    host.RunAsNode(node, [&] { NM_GetNodeName(buffer, 4); });
    EXPECT_STREQ(buffer, "Gat");
    host.RunAsNode(node, [&] { NM_GetNodeName(buffer, sizeof(buffer)); });
    EXPECT_STREQ(buffer, "Gateway");

    buffer[0] = 'x';
    host.RunAsNode(node, [&] { NM_GetNodeName(buffer, 0); });
    EXPECT_EQ(buffer[0], 'x');
    host.RunAsNode(node, [&] { NM_GetNodeName(nullptr, 16); });
    NM_GetNodeName(buffer, sizeof(buffer));  // no calling node
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(host.Messages().Lines().empty());
}

class RunningNodeTest : public NlApiTest {
  protected:
    RunningNodeTest() : node(AddNmNode("Door", "Body", 5, true)) {
        module->InitMeasurement();
        ReadIniDefaultsFromFile(&host.Service(), "");
        layer = StartNode(node);
    }

    template <typename F>
    auto AsDoor(F&& f) {
        return host.RunAsNode(node, std::forward<F>(f));
    }

    kavrel::sim::SimNode& node;
    VNMNodeLayerApi* layer = nullptr;
};

TEST_F(RunningNodeTest, DllInfoBySelector) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 131330}, {1, 2},    {2, 1},    {3, 2},      {5, 0},     {16, 5},        {17, 0x400},
        {18, 32},    {19, 640}, {20, 100}, {21, 2000},  {22, 3200}, {23, 1500},     {24, 332},
        {32, 1350},  {48, 0},   {49, 0},   {64, 0x405}, {65, 0},    {0xFFFFFFFF, 0}};
    for (const auto& [selector, expected] : cases) {
        EXPECT_EQ(AsDoor([s = selector] { return NM_GetDLLInfo(s); }), expected) << selector;
    }
    EXPECT_EQ(AsDoor([] { return NM_ActivateBusLoadReduction(); }), 1);
    EXPECT_EQ(AsDoor([] { return NM_GetDLLInfo(48); }), 1u);
    EXPECT_EQ(AsDoor([] { return NM_GetNodeId(); }), 5u);
}

TEST_F(RunningNodeTest, VerbosityIsTakenAsSigned) {
    AsDoor([] { NM_SetVerbosity(0); });
    EXPECT_EQ(layer->verbosity, 0);
    AsDoor([] { NM_SetVerbosity(0xFFFFFFFF); });
    EXPECT_EQ(layer->verbosity, -1);
}

TEST_F(RunningNodeTest, IlSleepTimeChangesTheSupervisorsTime) {
    EXPECT_EQ(AsDoor([] { return NM_SetILSleepTime(5000); }), 1);
    auto* supervisor = dynamic_cast<VSupervisorImpl*>(layer->ilSleepSupervisor);
    ASSERT_NE(supervisor, nullptr);
    EXPECT_EQ(supervisor->time, 5'000'000'000);
    EXPECT_EQ(AsDoor([] { return NM_SetILSleepTime(0xFFFFFFFF); }), 1);
    EXPECT_EQ(supervisor->time, 4'294'967'295'000'000);
}

TEST_F(RunningNodeTest, NullBuffersFromTheScriptDoNotCrash) {
    AsDoor([] { NM_SetUserData(nullptr, 6); });
    EXPECT_EQ(AsDoor([] { return NM_GetUserData(nullptr, 8); }), -1);  // nothing received yet
    EXPECT_EQ(AsDoor([] { return NM_GetPduData(nullptr, 8); }), -1);

    kavrel::sim::CanFrame frame;
    frame.id = 0x407;
    frame.dlc = 8;
    frame.data = {7, 0, 1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(host.InjectFrame("Body", frame));
    host.RunUntil(kavrel::sim::SimTime::Ms(5));
    EXPECT_EQ(AsDoor([] { return NM_GetNodeIdentifier(); }), 7);
    EXPECT_EQ(AsDoor([] { return NM_GetUserData(nullptr, 8); }), -2);
    EXPECT_EQ(AsDoor([] { return NM_GetPduData(nullptr, 8); }), -2);
    std::uint8_t data[8] = {};
    EXPECT_EQ(AsDoor([&] { return NM_GetUserData(data, 8); }), 6);
    EXPECT_EQ(data[0], 1);
}

TEST_F(NlApiTest, IlSleepTimeOfZeroLeavesNothingToChange) {
    kavrel::sim::SimNode& node = AddNmNode("Door", "Body", 5, true);
    host.Attributes().SetNodeAttribute("Body", "Door", "GenNodSleepTime", 0);
    StartNode(node);
    EXPECT_EQ(host.RunAsNode(node, [] { return NM_SetILSleepTime(5000); }), 0);
}

}  // namespace
