// A node's NmNodeConfig from the database attributes of the node and its network, with
// every message, against the simulation host's attribute store.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "tests/module/module_fixture.h"

namespace {

constexpr const char* kMissing =
    "Kavrel: Attribute definitions missing! Measurement cannot be started.";
constexpr const char* kBadCount =
    "Kavrel: Message count is 0 or >512. Measurement cannot be started.";

class NodeConfigTest : public ModuleFixture {
  protected:
    NodeConfigTest() {
        NmDefaults().cycleTime = 640;
        NmDefaults().timeoutTime = 2000;
        NmDefaults().waitBusSleepTime = 1500;
        NmDefaults().repeatMessageTime = 3200;
        NmDefaults().pduLayout = NmPduLayout::Default();
    }

    // ReadNodeConfig through the host node (node given) or by name alone.
    std::int32_t Read(const std::string& name, bool byName = false) {
        config = NmNodeConfig{};
        config.InitDefaults(NmDefaults());
        kavrel::sim::SimNode* node = host.FindNode(name);
        return module->ReadNodeConfig(name.c_str(), config, byName ? nullptr : node);
    }

    void SetNode(const std::string& node, const char* attribute, double value) {
        host.Attributes().SetNodeAttribute("Body", node, attribute, value);
    }

    NmNodeConfig config{};
};

TEST_F(NodeConfigTest, ComputesOffsetAndReducedTimeFromTheRange) {
    DefineNetwork("Body");
    AddNmNode("Door", "Body", 5);
    AddNmNode("Seat", "Body", 31);
    for (bool byName : {false, true}) {
        ASSERT_EQ(Read("Door", byName), 0);
        EXPECT_EQ(config.canId, 0x405u);
        EXPECT_EQ(config.nodeId, 5);
        EXPECT_EQ(config.baseAddress, 0x400u);
        EXPECT_EQ(config.upperLimit, 0x420u);
        EXPECT_EQ(config.cycleOffset, 100);
        EXPECT_EQ(config.reducedTime, 332u);
        EXPECT_EQ(config.cycleTime, 640u);
        EXPECT_EQ(config.timeoutTime, 2000u);
        ASSERT_EQ(Read("Seat", byName), 0);
        EXPECT_EQ(config.canId, 0x41Fu);
        EXPECT_EQ(config.cycleOffset, 620);
        EXPECT_EQ(config.reducedTime, 397u);
    }
    EXPECT_TRUE(host.Messages().Lines().empty());
}

TEST_F(NodeConfigTest, DatabaseTimesOverrideTheIniDefaultsAndFeaturesComeFromIni) {
    DefineNetwork("Body");
    host.Attributes().SetNetworkAttribute("Body", "NmAsrCanMsgCycleTime", 1000);
    host.Attributes().SetNetworkAttribute("Body", "NmAsrTimeoutTime", 3000);
    host.Attributes().SetNetworkAttribute("Body", "NmAsrWaitBusSleepTime", 700);
    host.Attributes().SetNetworkAttribute("Body", "NmAsrRepeatMessageTime", 0);
    NmDefaults().busLoadReductionEnabled = true;
    AddNmNode("Door", "Body", 2);
    SetNode("Door", "NmAsrCanMsgCycleOffset", 0);
    SetNode("Door", "NmAsrCanMsgReducedTime", 400);
    ASSERT_EQ(Read("Door"), 0);
    EXPECT_EQ(config.cycleTime, 1000u);
    EXPECT_EQ(config.timeoutTime, 3000u);
    EXPECT_EQ(config.waitBusSleepTime, 700u);
    EXPECT_EQ(config.repeatMessageTime, 0u);
    EXPECT_EQ(config.cycleOffset, 0);  // defined as 0: not computed
    EXPECT_EQ(config.reducedTime, 400u);
    EXPECT_TRUE(config.busLoadReductionEnabled);
    EXPECT_FALSE(config.immediateRestartEnabled);
    EXPECT_EQ(config.pduLayout.length, 8);
}

TEST_F(NodeConfigTest, RangeIsAskedWithTheEmptyNameAndTimesWithTheNodesName) {
    // By name alone the host resolves the empty name to its first network and the node's
    // name to the node's own network: the two reads can be told apart.
    DefineNetwork("First", 0x100, 64);
    DefineNetwork("Body", 0x400, 32);
    host.Attributes().SetNetworkAttribute("First", "NmAsrCanMsgCycleTime", 111);
    host.Attributes().SetNetworkAttribute("Body", "NmAsrCanMsgCycleTime", 222);
    AddNmNode("Door", "Body", 5);
    ASSERT_EQ(Read("Door", true), 0);
    EXPECT_EQ(config.baseAddress, 0x100u);
    EXPECT_EQ(config.upperLimit, 0x140u);
    EXPECT_EQ(config.cycleTime, 222u);
}

struct RangeCase {
    std::optional<double> base;
    std::optional<double> count;
    const char* message;
};

class NetworkRangeTest : public NodeConfigTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(NetworkRangeTest, RefusesAMissingOrImpossibleRange) {
    const RangeCase& c = GetParam();
    host.Attributes().AddNetwork("Body");
    if (c.base) {
        host.Attributes().SetNetworkAttribute("Body", "NmAsrBaseAddress", *c.base);
    }
    if (c.count) {
        host.Attributes().SetNetworkAttribute("Body", "NmAsrMessageCount", *c.count);
    }
    AddNmNode("Door", "Body", 5);
    EXPECT_EQ(Read("Door"), 1);
    EXPECT_EQ(config.baseAddress, 0xFFFFFFFFu);
    EXPECT_EQ(config.upperLimit, 0u);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message});
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkRangeTest,
                         ::testing::Values(RangeCase{std::nullopt, 32, kMissing},
                                           RangeCase{0x400, std::nullopt, kMissing},
                                           RangeCase{0x400, 0, kBadCount},
                                           RangeCase{0x400, 513, kBadCount},
                                           RangeCase{0x400, -1, kBadCount}));

TEST_F(NodeConfigTest, MessageCountOf512IsAccepted) {
    DefineNetwork("Body", 0x400, 512);
    AddNmNode("Door", "Body", 511);
    ASSERT_EQ(Read("Door"), 0);
    EXPECT_EQ(config.upperLimit, 0x600u);
    EXPECT_EQ(config.canId, 0x5FFu);
}

TEST_F(NodeConfigTest, MissingNodeIdentifierIsReportedWithTheNodesName) {
    DefineNetwork("Body");
    host.AddNode("Gateway", "Body");
    EXPECT_EQ(Read("Gateway"), 1);
    EXPECT_EQ(config.nodeId, 0xFFFF);
    EXPECT_EQ(config.upperLimit, 0x420u);
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"Error: Cannot find attribute NmAsrNodeIdentifier for node "
                                       "Gateway!"});
}

TEST_F(NodeConfigTest, CanIdAtTheUpperLimitIsRefusedBeforeTheReducedTimeIsRead) {
    DefineNetwork("Body");
    AddNmNode("Gateway", "Body", 32);
    SetNode("Gateway", "NmAsrCanMsgReducedTime", 5000);
    EXPECT_EQ(Read("Gateway"), 1);
    EXPECT_EQ(config.nodeId, 0xFFFF);
    EXPECT_EQ(config.canId, 0x420u);
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"Error: NM frame CAN id 0x420 larger than upper limit 0x420 "
                                       "for node Gateway!"});
}

TEST_F(NodeConfigTest, ReducedTimeAboveTheCycleTimeWarnsCutTo99Characters) {
    DefineNetwork("Body");
    AddNmNode("Gateway", "Body", 5);
    SetNode("Gateway", "NmAsrCanMsgReducedTime", 700);
    ASSERT_EQ(Read("Gateway"), 0);
    EXPECT_EQ(config.reducedTime, 332u);
    const std::string full =
        "Warning: Message Reduced Time 700 for node Gateway is larger than cycle time 640! "
        "Using default algorithm.";
    ASSERT_EQ(full.size(), 106u);
    const std::vector<std::string> texts = MessageTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], full.substr(0, 99));
    EXPECT_EQ(texts[0].substr(96), "alg");

    host.Messages().Clear();
    SetNode("Gateway", "NmAsrCanMsgReducedTime", 640);
    ASSERT_EQ(Read("Gateway"), 0);
    EXPECT_EQ(config.reducedTime, 640u);
    EXPECT_TRUE(host.Messages().Lines().empty());
}

TEST_F(NodeConfigTest, NodeIdentifierKeepsItsLow16BitsAndValuesTruncate) {
    DefineNetwork("Body", 0x400.8p0, 32.9);
    AddNmNode("Door", "Body", 0x10005);
    ASSERT_EQ(Read("Door"), 0);
    EXPECT_EQ(config.nodeId, 5);
    EXPECT_EQ(config.baseAddress, 0x400u);
    EXPECT_EQ(config.upperLimit, 0x420u);
}

TEST_F(NodeConfigTest, NodeOffsetOf2To31OrMoreCountsAsUndefined) {
    DefineNetwork("Body");
    AddNmNode("Door", "Body", 5);
    SetNode("Door", "NmAsrCanMsgCycleOffset", 2147483648.0);
    ASSERT_EQ(Read("Door"), 0);
    EXPECT_EQ(config.cycleOffset, 100);
}

TEST_F(NodeConfigTest, HostNodeNameIsNeverAFormat) {
    DefineNetwork("Body");
    host.AddNode("%s%n%x", "Body");
    EXPECT_EQ(Read("%s%n%x"), 1);
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"Error: Cannot find attribute NmAsrNodeIdentifier for node "
                                       "%s%n%x!"});
}

struct AttributeCase {
    double stored;
    bool available;
    std::uint32_t expected;
};

class ReadAttributeTest : public NodeConfigTest,
                          public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(ReadAttributeTest, ConvertsByTruncationOrRefusesANonInteger) {
    const AttributeCase& c = GetParam();
    host.Attributes().AddNetwork("Body");
    kavrel::sim::SimNode& node = AddNmNode("Door", "Body", c.stored);
    for (TeskNode* asked : {static_cast<TeskNode*>(&node), static_cast<TeskNode*>(nullptr)}) {
        std::uint32_t value = 0xA5A5A5A5;
        const std::int32_t result =
            module->ReadAttribute("Door", asked, "NmAsrNodeIdentifier", kTeskNodeAttribute, &value);
        EXPECT_EQ(result == 0, c.available) << c.stored;
        EXPECT_EQ(value, c.available ? c.expected : 0xA5A5A5A5u) << c.stored;
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAttributeTest,
    ::testing::Values(AttributeCase{2.9, true, 2}, AttributeCase{-1.0, true, 0xFFFFFFFFu},
                      AttributeCase{-2.9, true, 0xFFFFFFFEu}, AttributeCase{4294967301.0, true, 5},
                      AttributeCase{9.2e18, true, static_cast<std::uint32_t>(9200000000000000000)},
                      AttributeCase{-0x1p63, true, 0}, AttributeCase{0x1p63, false, 0},
                      AttributeCase{-0x1p64, false, 0}, AttributeCase{1e300, false, 0},
                      AttributeCase{kInf, false, 0}, AttributeCase{-kInf, false, 0},
                      AttributeCase{std::numeric_limits<double>::quiet_NaN(), false, 0}));

TEST_F(NodeConfigTest, NonNumericNodeIdentifierIsTreatedAsMissing) {
    DefineNetwork("Body");
    AddNmNode("Gateway", "Body", std::nan(""));
    EXPECT_EQ(Read("Gateway"), 1);
    EXPECT_EQ(config.nodeId, 0xFFFF);
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{"Error: Cannot find attribute NmAsrNodeIdentifier for node "
                                       "Gateway!"});
}

TEST_F(NodeConfigTest, AbsentAttributeLeavesTheValueUntouched) {
    host.Attributes().AddNetwork("Body");
    host.AddNode("Door", "Body");
    std::uint32_t value = 77;
    EXPECT_NE(module->ReadAttribute("Door", nullptr, "GenNodSleepTime", kTeskNodeAttribute, &value),
              0);
    EXPECT_EQ(value, 77u);
}

}  // namespace
