// Reception, transmission and confirmation of NM PDUs and the queries on their contents.
#include "tests/protocol/protocol_fixture.h"

namespace kavrel_test {
namespace {

TEST_F(ProtocolTest, OnlyFramesInsideTheNmRangeCount) {
    Create();
    Receive(0x3ff, {3, 0});
    Receive(0x420, {3, 0});  // upperLimit itself is outside
    EXPECT_EQ(env.Take(), Calls{});
    EXPECT_EQ(protocol->GetPduData(Frame{}.data(), 8), -1);

    Receive(0x400, {0, 0});  // baseAddress is inside
    EXPECT_EQ(env.Take(),
              (Calls{"Start(Timeout)", "PduRxInd(0x400,0,0,00 00 00 00 00 00 00 00,8)",
                     "WriteLog(4,Start from ext. Wakeup. Wakeup-ID=400)", "NetworkStartInd()"}));
    EXPECT_EQ(protocol->GetNodeIdentifier(), 0);
}

TEST_F(ProtocolTest, WakeUpFromBusSleepLeavesStartingToTheIndication) {
    config.baseAddress = 0x500;
    config.upperLimit = 0x540;
    Create();
    env.SetVerbosity(4);
    Receive(0x51b, {0x1b, 0});
    EXPECT_EQ(env.MessageLines(), Calls{"Start from ext. Wakeup. Wakeup-ID=51b"});
    EXPECT_EQ(protocol->GetState(), 1);

    // A receiver that answers with PassiveStartUp, as the node layer does by default.
    env.hooks.networkStartInd = [this] { EXPECT_EQ(protocol->PassiveStartUp(), 1); };
    Receive(0x51b, {0x1b, 0});
    EXPECT_EQ(protocol->GetState(), 5);
}

TEST_F(ProtocolTest, ShortFrameStoresOnlyItsOwnBytes) {
    Create();
    // The bytes beyond the length are not part of the frame: they must not show up.
    Receive(0x403, {3, 0, 0xa1, 0xa2, 0xb3, 0xb4, 0xb5, 0xb6}, 4);
    Frame pdu{};
    EXPECT_EQ(protocol->GetPduData(pdu.data(), 8), 4);
    EXPECT_EQ(pdu, (Frame{3, 0, 0xa1, 0xa2, 0, 0, 0, 0}));
    // User data are the configured six bytes, whatever the frame's length; those the
    // frame did not carry read as zero.
    Frame user{0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
    EXPECT_EQ(protocol->GetUserData(user.data(), 8), 6);
    EXPECT_EQ(user, (Frame{0xa1, 0xa2, 0, 0, 0, 0, 0xee, 0xee}));
    EXPECT_EQ(protocol->GetUserData(user.data(), 2), 2);
    EXPECT_EQ(protocol->GetPduData(pdu.data(), 3), 3);
}

TEST_F(ProtocolTest, QueriesBeforeTheFirstPduAndWithoutBuffer) {
    Create();
    Frame out{};
    EXPECT_EQ(protocol->GetPduData(out.data(), 8), -1);
    EXPECT_EQ(protocol->GetPduData(nullptr, 8), -1);
    EXPECT_EQ(protocol->GetUserData(out.data(), 8), -1);
    EXPECT_EQ(protocol->GetUserData(nullptr, 8), -1);
    EXPECT_EQ(protocol->GetNodeIdentifier(), -1);
    Receive(0x407, {7, 0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(protocol->GetPduData(nullptr, 8), -2);
    EXPECT_EQ(protocol->GetUserData(nullptr, 8), -2);
    EXPECT_EQ(protocol->GetNodeIdentifier(), 7);
}

TEST_F(ProtocolTest, OversizedDlcIsCappedToTheStoredBytes) {
    Create();
    Receive(0x403, {3, 0, 1, 2, 3, 4, 5, 6}, 0xFFFFFFFFu);
    Frame pdu{};
    EXPECT_EQ(protocol->GetPduData(pdu.data(), 64), 8);
    EXPECT_EQ(pdu, (Frame{3, 0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(ProtocolTest, FrameWithoutDataReadsAsZeros) {
    Create();
    protocol->OnMessageReceived(0, 0x403, 8, nullptr);
    EXPECT_EQ(env.Take(),
              (Calls{"Start(Timeout)", "PduRxInd(0x403,0,0,00 00 00 00 00 00 00 00,8)",
                     "WriteLog(4,Start from ext. Wakeup. Wakeup-ID=403)", "NetworkStartInd()"}));
    Frame pdu{1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(protocol->GetPduData(pdu.data(), 8), 8);
    EXPECT_EQ(pdu, Frame{});
}

TEST_F(ProtocolTest, RepeatRequestInNormalOperationSkipsBusLoadReduction) {
    config.busLoadReductionEnabled = true;
    Create();
    ToNormalOperation();
    Receive(0x403, {3, 0x01});
    const Calls calls = env.Take();
    EXPECT_EQ(calls.back(), "SetTimer(740ms)");  // the Repeat Message cycle, not 332 ms
    EXPECT_EQ(protocol->GetState(), 5);
}

TEST_F(ProtocolTest, BusLoadReductionDelaysOwnPduInNormalOperationAndReadySleepOnly) {
    config.busLoadReductionEnabled = true;
    Create();
    env.SetAutoConfirm(true);
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    env.AdvanceTo(Ms(1000));
    env.Take();
    // Repeat Message: the timer is left alone, also for a repeat request bit.
    Receive(0x403, {3, 0x01});
    EXPECT_EQ(env.Take(), (Calls{"Start(Timeout)", "PduRxInd(0x403,3,1,03 01 00 00 00 00 00 00,8)",
                                 "ControlBitVectorInd(3,0x01)"}));
    env.AdvanceTo(Ms(3500));
    env.Take();
    Receive(0x403, {3, 0});
    EXPECT_EQ(env.Take(), (Calls{"Start(Timeout)", "PduRxInd(0x403,3,0,03 00 00 00 00 00 00 00,8)",
                                 "Start(RemoteSleep)", "SetTimer(332ms)"}));
    ASSERT_EQ(protocol->NetworkRelease(), 1);
    env.Take();
    Receive(0x403, {3, 0});
    EXPECT_EQ(env.Take(), (Calls{"Start(Timeout)", "PduRxInd(0x403,3,0,03 00 00 00 00 00 00 00,8)",
                                 "SetTimer(332ms)"}));
}

TEST_F(ProtocolTest, ReceptionInNormalOperationCancelsRemoteSleepIndication) {
    Create();
    ToNormalOperation();
    env.AdvanceTo(Ms(4549));
    ASSERT_EQ(protocol->CheckRemoteSleepInd(), 1);
    env.Take();
    Receive(0x403, {3, 0});
    EXPECT_EQ(env.Take(), (Calls{"Start(Timeout)", "PduRxInd(0x403,3,0,03 00 00 00 00 00 00 00,8)",
                                 "RemoteSleepInd(0)", "Start(RemoteSleep)"}));
    EXPECT_EQ(protocol->CheckRemoteSleepInd(), 0);
}

TEST_F(ProtocolTest, CheckRemoteSleepIndIsZeroOutsideNormalOperationAndReadySleep) {
    Create();
    EXPECT_EQ(protocol->CheckRemoteSleepInd(), 0);
    ToNormalOperation();
    env.AdvanceTo(Ms(4549));
    EXPECT_EQ(protocol->CheckRemoteSleepInd(), 1);
    ASSERT_EQ(protocol->RepeatMessageRequest(), 1);
    EXPECT_EQ(protocol->CheckRemoteSleepInd(), 0);
}

TEST_F(ProtocolTest, PreSendIndMayChangeLengthAndBytesForGood) {
    Create();
    std::uint16_t nextLength = 0;
    env.hooks.preSendInd = [&nextLength](std::uint16_t* length, std::uint8_t* data) {
        *length = nextLength;
        data[7] = 0x77;
    };
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    env.AdvanceTo(Ms(100));
    nextLength = 12;
    env.AdvanceTo(Ms(740));
    env.hooks.preSendInd = nullptr;
    env.AdvanceTo(Ms(1380));
    Calls sent;
    for (const std::string& call : env.Take()) {
        if (call.rfind("TransmitPdu", 0) == 0) {
            sent.push_back(call);
        }
    }
    EXPECT_EQ(sent, (Calls{"TransmitPdu(0x405,0,)", "TransmitPdu(0x405,8,05 00 00 00 00 00 00 77)",
                           "TransmitPdu(0x405,8,05 00 00 00 00 00 00 77)"}));
}

TEST_F(ProtocolTest, UserDataGoIntoTheOwnPduAndExcessIsDropped) {
    Create();
    const std::uint8_t first[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(protocol->SetUserData(first, 9), 6u);
    const std::uint8_t second[2] = {0xaa, 0xbb};
    EXPECT_EQ(protocol->SetUserData(second, 2), 2u);
    EXPECT_EQ(protocol->SetUserData(nullptr, 4), 0u);
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    env.Take();
    env.AdvanceTo(Ms(100));
    EXPECT_EQ(env.Take(),
              (Calls{"> OnTimer", "PreSendInd(8,05 00 aa bb 03 04 05 06)",
                     "TransmitPdu(0x405,8,05 00 aa bb 03 04 05 06)", "SetTimer(640ms)"}));
}

TEST_F(ProtocolTest, NodeIdentifierKeepsItsLowByte) {
    config.nodeId = 0x123;
    Create();
    ASSERT_EQ(protocol->RequestBusSynchronization(), 0);
    ToNormalOperation();
    ASSERT_EQ(protocol->RequestBusSynchronization(), 1);
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,23 00 00 00 00 00 00 00)");
}

TEST_F(ProtocolTest, ControlBitVectorIsWrittenWholeWithoutTouchingDetection) {
    Create();
    protocol->SetControlBitVector(0x81);
    ToNormalOperation();
    ASSERT_EQ(protocol->RequestBusSynchronization(), 1);
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,05 81 00 00 00 00 00 00)");
    EXPECT_EQ(protocol->GetNodeState(3), -1);  // no detection was started
}

TEST_F(ProtocolTest, NodeDetectionReportsOnceRepeatMessageHasEnded) {
    Create();
    ToNormalOperation();
    env.AdvanceTo(Ms(4000));
    env.Take();
    ASSERT_EQ(protocol->RepeatMessageRequest(), 1);  // Repeat Message until 7199 ms
    env.AdvanceTo(Ms(4100));
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,05 01 00 00 00 00 00 00)");
    Receive(0x403, {3, 0});
    Receive(0x407, {7, 0});
    Receive(0x403, {3, 0});
    EXPECT_EQ(protocol->GetNodeState(3), -1);  // detection still running
    env.AdvanceTo(Ms(7199));
    EXPECT_EQ(protocol->GetState(), 4);
    EXPECT_EQ(protocol->GetNodeState(3), 1);
    EXPECT_EQ(protocol->GetNodeState(7), 1);
    EXPECT_EQ(protocol->GetNodeState(5), 0);
    env.Take();
    ASSERT_EQ(protocol->RequestBusSynchronization(), 1);
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)");

    // A second detection during which nobody sends leaves the set empty.
    ASSERT_EQ(protocol->RepeatMessageRequest(), 1);
    env.AdvanceTo(Ms(11000));
    EXPECT_EQ(protocol->GetNodeState(3), -1);
}

TEST_F(ProtocolTest, LayoutWithoutNodeIdByte) {
    config.pduLayout = NmPduLayout{8, 8, 1, 0};
    ASSERT_TRUE(config.pduLayout.Validate());
    Create();
    ToNormalOperation();
    ASSERT_EQ(protocol->RepeatMessageRequest(), 1);  // Repeat Message until 6398 ms
    env.AdvanceBy(Ms(100));
    // No node id in the own PDU; byte 1 is the CBV with the repeat request bit.
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,00 01 00 00 00 00 00 00)");
    Receive(0x409, {9, 0, 0xc0});
    EXPECT_EQ(env.Take().at(1), "PduRxInd(0x409,0,0,09 00 c0 00 00 00 00 00,8)");
    EXPECT_EQ(protocol->GetNodeIdentifier(), -1);
    env.AdvanceTo(Ms(6398));
    ASSERT_EQ(protocol->GetState(), 4);
    EXPECT_EQ(protocol->GetNodeState(9), -1);  // nothing was recorded
    EXPECT_EQ(protocol->GetNodeState(0), -1);
    Frame user{};
    EXPECT_EQ(protocol->GetUserData(user.data(), 8), 6);
    EXPECT_EQ(user[0], 0xc0);
}

TEST_F(ProtocolTest, LayoutWithoutCbvIgnoresControlBitVector) {
    config.pduLayout = NmPduLayout{8, 0, 8, 0};
    ASSERT_TRUE(config.pduLayout.Validate());
    Create();
    protocol->SetControlBitVector(0xff);
    ToNormalOperation();
    ASSERT_EQ(protocol->RepeatMessageRequest(), 1);
    env.Take();
    env.AdvanceBy(Ms(100));
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)");
    // A received byte 1 is user data here, not a repeat request.
    Receive(0x403, {3, 0x01});
    EXPECT_EQ(env.Take().at(1), "PduRxInd(0x403,3,0,03 01 00 00 00 00 00 00,8)");
}

TEST_F(ProtocolTest, OnlyOwnConfirmationsOutsideSleepRestartTheTimeout) {
    Create();
    const Frame frame{};
    protocol->OnMessageTransmitted(0, 0x405, 8, frame.data());  // Bus-Sleep
    ToPrepareBusSleep();
    protocol->OnMessageTransmitted(0, 0x405, 8, frame.data());  // Prepare Bus-Sleep
    EXPECT_EQ(env.Take(), Calls{});
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    env.Take();
    protocol->OnMessageTransmitted(0, 0x403, 8, frame.data());  // another node's PDU
    EXPECT_EQ(env.Take(), Calls{});
    protocol->OnMessageTransmitted(0, 0x405, 8, frame.data());
    EXPECT_EQ(env.Take(), Calls{"Start(Timeout)"});
}

}  // namespace
}  // namespace kavrel_test
