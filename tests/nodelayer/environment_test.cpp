// The protocol's environment on the host: the message-window filter and formatting, the
// node's timer, and which reported frames reach the protocol.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "module/nl_api.h"
#include "sim/simhost/sim_timer.h"
#include "tests/nodelayer/node_layer_fixture.h"

namespace nodelayer_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EnvironmentTest : public NodeLayerTest {
  protected:
    EnvironmentTest() {
        DefineNetwork("Body");
        node = &AddNmNode("A", "Body", 1);
        layer = &CreateNodeLayer(*node);
    }
    kavrel::sim::SimTimer& NodeTimer() {
        return *static_cast<kavrel::sim::SimTimer*>(layer->timer);
    }

    SimNode* node;
    VNMNodeLayerApi* layer;
};

struct LogCase {
    std::int32_t verbosity;
    std::int32_t level;
    bool written;
};

class WriteLogFilterTest : public EnvironmentTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(WriteLogFilterTest, WritesOnlyLevelsNotAboveTheVerbosity) {
    layer->verbosity = GetParam().verbosity;
    layer->WriteLog(GetParam().level, "value %d", 17);
    if (GetParam().written) {
        EXPECT_THAT(Lines(), ElementsAre("value 17"));
    } else {
        EXPECT_THAT(Lines(), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, WriteLogFilterTest,
                         ::testing::Values(LogCase{2, 2, true}, LogCase{2, 3, false},
                                           LogCase{2, 0, true}, LogCase{0, 0, true},
                                           LogCase{0, 1, false}, LogCase{-1, 0, false},
                                           LogCase{4, 4, true}, LogCase{3, -5, true}));

TEST_F(EnvironmentTest, WriteLogCutsLongTextsAt99Characters) {
    const std::string longText(120, 'x');
    layer->WriteLog(0, (longText + "%d").c_str(), 1);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0], std::string(99, 'x'));
}

TEST_F(EnvironmentTest, WriteLogFormatsHexadecimalValues) {
    layer->verbosity = 4;
    layer->WriteLog(4, "Start from ext. Wakeup. Wakeup-ID=%x", 0x51B);
    EXPECT_THAT(Lines(), ElementsAre("Start from ext. Wakeup. Wakeup-ID=51b"));
}

TEST_F(EnvironmentTest, SetTimerAtArmsWithTheRemainingDelayOrAtOnce) {
    RunUntilMs(100);
    layer->SetTimerAt(SimTime::Ms(300).ToNs());
    EXPECT_EQ(NodeTimer().Expiry(), SimTime::Ms(300));
    layer->SetTimerAt(SimTime::Ms(100).ToNs());
    EXPECT_EQ(NodeTimer().Expiry(), SimTime::Ms(100));
    layer->SetTimerAt(SimTime::Ms(40).ToNs());
    EXPECT_EQ(NodeTimer().Expiry(), SimTime::Ms(100));
}

TEST_F(EnvironmentTest, SetTimerReplacesAPendingExpiryAndCancelTimerRemovesIt) {
    layer->SetTimer(SimTime::Ms(50).ToNs());
    layer->SetTimer(SimTime::Ms(20).ToNs());
    EXPECT_EQ(NodeTimer().Expiry(), SimTime::Ms(20));
    layer->CancelTimer();
    EXPECT_FALSE(NodeTimer().Armed());
    layer->CancelTimer();
    EXPECT_FALSE(NodeTimer().Armed());
    EXPECT_EQ(layer->GetTime(), 0);
    RunUntilMs(70);
    EXPECT_EQ(layer->GetTime(), SimTime::Ms(70).ToNs());
}

TEST_F(EnvironmentTest, WithoutAProtocolFramesAndTimerEventsAreIgnored) {
    const std::uint8_t data[8] = {2};
    EXPECT_EQ(layer->OnCanMessage(0, 0, 0, 0x402, 0, 8, data), 0);
    EXPECT_EQ(layer->OnTimerEvent(0), 0);
    EXPECT_THAT(Lines(), IsEmpty());
}

// Direction 0 is a received frame (a wake-up in Bus-Sleep here); 1 is the node's own frame,
// which the protocol ignores in Bus-Sleep; any other direction reaches neither.
struct DirectionCase {
    std::uint8_t direction;
    bool wakeUp;
};

class DirectionTest : public EnvironmentTest,
                      public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(DirectionTest, OnlyReceivedFramesReachReception) {
    ScriptLog log(host);
    log.Define(*node, "Nm_NetworkStartInd", "");
    BeginMeasurement();
    layer->verbosity = 4;
    const std::uint8_t data[8] = {2};

    EXPECT_EQ(layer->OnCanMessage(0, 0, GetParam().direction, 0x402, 0, 8, data), 0);

    if (GetParam().wakeUp) {
        EXPECT_THAT(log.calls, ElementsAre("Nm_NetworkStartInd()"));
        EXPECT_THAT(Lines(), ElementsAre("Start from ext. Wakeup. Wakeup-ID=402"));
    } else {
        EXPECT_THAT(log.calls, IsEmpty());
        EXPECT_THAT(Lines(), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, DirectionTest,
                         ::testing::Values(DirectionCase{0, true}, DirectionCase{1, false},
                                           DirectionCase{2, false}, DirectionCase{0xFF, false}));

// A host may hand over a buffer of exactly the frame's length. Only those bytes are read
// (ASan watches the heap buffers); what the frame did not carry reads as zero afterwards.
TEST_F(EnvironmentTest, ReceivedFramesAreReadOnlyAsFarAsTheirLength) {
    ScriptLog log(host);
    log.Define(*node, "Nm_PduRxInd", "DDLB[]");
    BeginMeasurement();
    for (std::uint8_t dlc : {8, 0, 1, 3, 7, 8}) {
        SCOPED_TRACE(int{dlc});
        log.calls.clear();
        const auto frame = std::make_unique<std::uint8_t[]>(dlc);
        for (std::uint8_t i = 0; i < dlc; ++i) {
            frame[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        EXPECT_EQ(layer->OnCanMessage(0, 0, 0, 0x402, 0, dlc, frame.get()), 0);
        ASSERT_EQ(log.calls.size(), 1u);

        std::uint8_t pdu[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        std::uint8_t user[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(AsScriptOf(*node, [&] { return NM_GetPduData(pdu, 8); }), dlc);
        EXPECT_EQ(AsScriptOf(*node, [&] { return NM_GetUserData(user, 8); }), 6);
        for (std::uint8_t i = 0; i < 8; ++i) {
            const std::uint8_t sent = i < dlc ? frame[i] : 0;
            EXPECT_EQ(pdu[i], i < dlc ? sent : 0xEE) << "PDU byte " << int{i};  // not copied
            if (i >= 2) {
                EXPECT_EQ(user[i - 2], sent) << "user data byte " << int{i};
            }
        }
    }
}

// Base 2047 puts node 1's NM PDU on identifier 0x800, which no standard frame can carry: the
// bus refuses every one. The node says so once in each NM state it sends in, per
// measurement, and sends nothing.
TEST_F(EnvironmentTest, APduTheBusRefusesIsReportedOncePerState) {
    host.Attributes().SetNetworkAttribute("Body", "NmAsrBaseAddress", 2047);
    FrameLog frames;
    node->Bus().AddListener(&frames);
    const std::string inRepeat = "Error: Bus refused NM frame 0x800 of node A in state 5!";
    const std::string inNormal = "Error: Bus refused NM frame 0x800 of node A in state 4!";

    BeginMeasurement();
    ASSERT_EQ(AsScriptOf(*node, [] { return NM_ReqNetOn(); }), 1);
    RunUntilMs(1000);  // four PDUs in Repeat Message, six in Normal Operation
    EXPECT_EQ(StateOf(*node), 4);
    EXPECT_THAT(Lines(), ElementsAre(inRepeat, inNormal));
    ASSERT_EQ(AsScriptOf(*node, [] { return NM_ReqRepeatMessageState(); }), 1);
    RunUntilMs(1300);
    EXPECT_EQ(Lines().size(), 2u);
    EndMeasurement();

    host.Messages().Clear();
    BeginMeasurement();
    ASSERT_EQ(AsScriptOf(*node, [] { return NM_ReqNetOn(); }), 1);
    RunUntilMs(200);
    EXPECT_THAT(Lines(), ElementsAre(inRepeat));
    EXPECT_THAT(frames.frames, IsEmpty());
    node->Bus().RemoveListener(&frames);
}

}  // namespace
}  // namespace nodelayer_test
