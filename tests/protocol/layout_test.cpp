// The NM PDU layout, its validation and the node configuration defaults.
#include <gtest/gtest.h>

#include "protocol/nm_defaults.h"
#include "protocol/nm_node_config.h"

namespace {

struct LayoutCase {
    NmPduLayout input;
    bool valid;
    std::uint8_t length;         // after Validate
    std::uint8_t userDataStart;  // after Validate
    std::uint32_t userDataSize;
    bool hasNodeId;
    bool hasCbv;
};

class LayoutValidationTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutValidationTest, DerivesUserDataStart) {
    const LayoutCase& c = GetParam();
    NmPduLayout layout = c.input;
    EXPECT_EQ(layout.Validate(), c.valid);
    EXPECT_EQ(layout.length, c.length);
    EXPECT_EQ(layout.userDataStart, c.userDataStart);
    EXPECT_EQ(layout.UserDataSize(), c.userDataSize);
    EXPECT_EQ(layout.HasNodeId(), c.hasNodeId);
    EXPECT_EQ(layout.HasCbv(), c.hasCbv);
}

// userDataStart 0xEE in the input shows whether Validate wrote it.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutValidationTest,
    ::testing::Values(LayoutCase{{8, 0, 1, 0xEE}, true, 8, 2, 6, true, true},
                      LayoutCase{{8, 3, 0, 0xEE}, true, 8, 4, 4, true, true},
                      LayoutCase{{12, 0, 1, 0xEE}, true, 8, 2, 6, true, true},
                      LayoutCase{{8, 5, 5, 0xEE}, false, 8, 0xEE, 0, true, true},
                      LayoutCase{{12, 5, 5, 0xEE}, false, 8, 0xEE, 0, true, true},
                      LayoutCase{{8, 8, 1, 0xEE}, true, 8, 2, 6, false, true},
                      LayoutCase{{8, 9, 9, 0xEE}, true, 8, 0, 8, false, false},
                      LayoutCase{{0, 0, 1, 0xEE}, true, 0, 0, 0, false, false},
                      LayoutCase{{4, 7, 2, 0xEE}, true, 4, 3, 1, false, true},
                      LayoutCase{{8, 7, 0, 0xEE}, true, 8, 8, 0, true, true}));

TEST(NmPduTest, HelpersFollowTheLayout) {
    NmPdu pdu{{0x23, 0x81, 0, 0, 0, 0, 0, 0}, NmPduLayout::Default()};
    ASSERT_NE(pdu.NodeIdByte(), nullptr);
    EXPECT_EQ(*pdu.NodeIdByte(), 0x23);
    EXPECT_EQ(pdu.RepeatMessageBit(), 1);
    pdu.layout = NmPduLayout{8, 8, 9, 0};
    EXPECT_EQ(pdu.NodeIdByte(), nullptr);
    EXPECT_EQ(pdu.CbvByte(), nullptr);
    EXPECT_EQ(pdu.RepeatMessageBit(), 0);
}

TEST(NmPduLayoutTest, DefaultIsTheOneWordOfTheIniDefault) {
    constexpr NmPduLayout layout = NmPduLayout::Default();
    const std::uint32_t word = layout.length | layout.nidPosition << 8 | layout.cbvPosition << 16 |
                               std::uint32_t(layout.userDataStart) << 24;
    EXPECT_EQ(word, 0x02010008u);
}

TEST(NmNodeConfigTest, InitDefaultsCopiesTheDefaultsOnly) {
    NmProcessDefaults defaults{};
    defaults.cycleTime = 500;
    defaults.timeoutTime = 1800;
    defaults.waitBusSleepTime = 1200;
    defaults.repeatMessageTime = 2500;
    defaults.remoteSleepIndTime = 999;
    defaults.busLoadReductionEnabled = true;
    defaults.immediateRestartEnabled = true;
    defaults.pduLayout = NmPduLayout{6, 1, 0, 2};
    defaults.ilSleepTime = 4000;

    NmNodeConfig config{};
    config.canId = 0x405;
    config.nodeId = 7;
    config.cycleOffset = 33;
    config.reducedTime = 44;
    config.baseAddress = 0x400;
    config.upperLimit = 0x420;
    config.InitDefaults(defaults);

    EXPECT_EQ(config.canId, 0xFFFFFFFFu);
    EXPECT_EQ(config.cycleTime, 500u);
    EXPECT_EQ(config.timeoutTime, 1800u);
    EXPECT_EQ(config.waitBusSleepTime, 1200u);
    EXPECT_EQ(config.repeatMessageTime, 2500u);
    EXPECT_EQ(config.remoteSleepIndTime, 999u);
    EXPECT_TRUE(config.busLoadReductionEnabled);
    EXPECT_TRUE(config.immediateRestartEnabled);
    EXPECT_EQ(config.pduLayout.length, 6);
    EXPECT_EQ(config.pduLayout.nidPosition, 1);
    EXPECT_EQ(config.pduLayout.cbvPosition, 0);
    EXPECT_EQ(config.pduLayout.userDataStart, 2);
    // Left for the attribute reader.
    EXPECT_EQ(config.nodeId, 7);
    EXPECT_EQ(config.cycleOffset, 33);
    EXPECT_EQ(config.reducedTime, 44u);
    EXPECT_EQ(config.baseAddress, 0x400u);
    EXPECT_EQ(config.upperLimit, 0x420u);
}

}  // namespace
