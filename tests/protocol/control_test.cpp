// Repeat Message Request, bus synchronisation, communication control, passive mode and
// bus load reduction.
#include <functional>
#include <ostream>

#include "tests/protocol/protocol_fixture.h"

namespace kavrel_test {
namespace {

TEST_F(ProtocolTest, RepeatMessageRequestSetsBitUntilRepeatMessageEnds) {
    Create();
    ToNormalOperation();
    env.AdvanceTo(Ms(4549));  // remote sleep indicated
    env.Take();
    ASSERT_EQ(protocol->RepeatMessageRequest(), 1);
    EXPECT_EQ(env.Take(), (Calls{"Start(RepeatMessage)", "RemoteSleepInd(0)", "Stop(RemoteSleep)",
                                 "StateChangeNotification(4,5)", "SetTimer(100ms)"}));
    env.AdvanceTo(Ms(4649));
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,05 01 00 00 00 00 00 00)");
    env.AdvanceTo(Ms(4549 + 3199));
    EXPECT_EQ(protocol->GetState(), 4);
    ASSERT_EQ(protocol->RequestBusSynchronization(), 1);
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)");
}

TEST_F(ProtocolTest, RepeatMessageRequestFromReadySleepEndsInReadySleep) {
    Create();
    ToReadySleep();
    ASSERT_EQ(protocol->RepeatMessageRequest(), 1);
    env.AdvanceBy(Ms(3199));
    EXPECT_EQ(protocol->GetState(), 3);
}

struct Refusal {
    const char* name;
    std::function<void(ProtocolTest&)> arrange;
};

class ControlRefusalTest : public ProtocolTest, public ::testing::WithParamInterface<Refusal> {
  public:
    VKavrelProtocol& Protocol() { return *protocol; }
    void NormalOperation() { ToNormalOperation(); }
    void PrepareBusSleep() { ToPrepareBusSleep(); }
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

ControlRefusalTest& Self(ProtocolTest& t) {
    return static_cast<ControlRefusalTest&>(t);
}

// Where Repeat Message Request and bus synchronisation are both refused.
const Refusal kRefusals[] = {
    {"BusSleep", [](ProtocolTest&) {}},
    {"PrepareBusSleep", [](ProtocolTest& t) { Self(t).PrepareBusSleep(); }},
    {"RepeatMessage", [](ProtocolTest& t) { Self(t).Protocol().NetworkRequest(); }},
    {"CommunicationDisabled",
     [](ProtocolTest& t) {
         Self(t).NormalOperation();
         Self(t).Protocol().SetCommunication(false);
     }},
    {"PassiveReadySleep",
     [](ProtocolTest& t) {
         Self(t).Protocol().SetPassiveMode(true);
         Self(t).Protocol().PassiveStartUp();
     }},
};

TEST_P(ControlRefusalTest, RefusesWithoutAnyCall) {
    Create();
    GetParam().arrange(*this);
    const std::int32_t state = protocol->GetState();
    env.Take();
    EXPECT_EQ(protocol->RepeatMessageRequest(), 0);
    EXPECT_EQ(protocol->RequestBusSynchronization(), 0);
    EXPECT_EQ(env.Take(), Calls{});
    EXPECT_EQ(protocol->GetState(), state);
}

INSTANTIATE_TEST_SUITE_P(Refusals, ControlRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ProtocolTest, RepeatMessageRequestWithoutRepeatMessageTimeNeverEndsDetection) {
    config.repeatMessageTime = 0;
    Create();
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    env.Take();
    ASSERT_EQ(protocol->RepeatMessageRequest(), 1);
    EXPECT_EQ(env.Take(), Calls{});
    Receive(0x403, {3, 0});
    ASSERT_EQ(protocol->RequestBusSynchronization(), 1);
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,05 01 00 00 00 00 00 00)");
    env.AdvanceBy(Ms(60000));
    EXPECT_EQ(protocol->GetNodeState(3), -1);
    protocol->SetControlBitVector(0);
    ASSERT_EQ(protocol->RequestBusSynchronization(), 1);
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)");
}

TEST_F(ProtocolTest, BusSynchronizationSendsOnceAndLeavesTheCycle) {
    Create();
    ToNormalOperation();
    env.AdvanceTo(Ms(3500));
    env.Take();
    const std::int64_t nextCycle = env.TimerDeadline();
    ASSERT_EQ(protocol->RequestBusSynchronization(), 1);
    EXPECT_EQ(env.Take(), (Calls{"PreSendInd(8,05 00 00 00 00 00 00 00)",
                                 "TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)"}));
    EXPECT_EQ(env.TimerDeadline(), nextCycle);
    ASSERT_EQ(protocol->NetworkRelease(), 1);
    EXPECT_EQ(protocol->RequestBusSynchronization(), 1);  // Ready Sleep as well
}

TEST_F(ProtocolTest, CommunicationControlStopsAndResumesTheCycle) {
    Create();
    ToNormalOperation();
    env.AdvanceTo(Ms(4000));  // remote sleep started at 3199 ms: 549 ms left
    env.Take();
    ASSERT_EQ(protocol->SetCommunication(false), 1);
    EXPECT_EQ(env.Take(), (Calls{"CancelTimer()", "Pause(RemoteSleep)", "Stop(Timeout)"}));
    EXPECT_EQ(protocol->SetCommunication(false), 0);
    EXPECT_EQ(protocol->NetworkRelease(), 0);
    env.AdvanceTo(Ms(9000));
    EXPECT_EQ(env.Take(), Calls{});  // nothing sent, nothing expires

    ASSERT_EQ(protocol->SetCommunication(true), 1);
    EXPECT_EQ(env.Take(), (Calls{"SetTimer(100ms)", "Resume(RemoteSleep)", "Start(Timeout)"}));
    EXPECT_EQ(protocol->SetCommunication(true), 0);
    env.AdvanceTo(Ms(9549));
    const Calls calls = env.TakeTimed();
    EXPECT_EQ(calls.at(2), "9100ms TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)");
    EXPECT_EQ(calls.back(), "9549ms RemoteSleepInd(1)");
}

TEST_F(ProtocolTest, CommunicationControlOnlyInNormalOperation) {
    Create();
    EXPECT_EQ(protocol->SetCommunication(false), 0);  // Bus-Sleep
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    env.Take();
    EXPECT_EQ(protocol->SetCommunication(false), 0);  // Repeat Message
    env.AdvanceTo(Ms(3199));
    ASSERT_EQ(protocol->NetworkRelease(), 1);
    env.Take();
    EXPECT_EQ(protocol->SetCommunication(false), 0);  // Ready Sleep
    EXPECT_EQ(env.Take(), Calls{});
}

TEST_F(ProtocolTest, TimeoutWithCommunicationDisabledEntersRepeatMessageSilently) {
    Create();
    ToNormalOperation();
    ASSERT_EQ(protocol->SetCommunication(false), 1);
    env.AdvanceTo(Ms(4000));
    env.Take();
    Receive(0x403, {3, 0});
    EXPECT_EQ(env.Take(), (Calls{"Start(Timeout)", "PduRxInd(0x403,3,0,03 00 00 00 00 00 00 00,8)",
                                 "Start(RemoteSleep)"}));
    env.AdvanceTo(Ms(6000));
    EXPECT_EQ(env.Take(), (Calls{"> Expired(RemoteSleep)", "RemoteSleepInd(1)",
                                 "> Expired(Timeout)", "Start(RepeatMessage)", "RemoteSleepInd(0)",
                                 "Stop(RemoteSleep)", "StateChangeNotification(4,5)"}));
    EXPECT_EQ(protocol->SetCommunication(true), 0);  // Repeat Message
    env.AdvanceTo(Ms(6000 + 3199));
    ASSERT_EQ(protocol->GetState(), 4);
    EXPECT_EQ(protocol->SetCommunication(true), 1);
}

TEST_F(ProtocolTest, PassiveModeNeverSendsAndRefusesControl) {
    Create();
    ASSERT_EQ(protocol->SetPassiveMode(true), 1);
    EXPECT_EQ(env.Take(), Calls{});
    ASSERT_EQ(protocol->PassiveStartUp(), 1);
    EXPECT_EQ(protocol->GetState(), 3);
    EXPECT_EQ(protocol->NetworkRelease(), 0);
    EXPECT_EQ(protocol->SetPassiveMode(false), 0);  // only in Bus-Sleep
    EXPECT_EQ(protocol->SetCommunication(false), 0);
    protocol->OnTimer(env.Now());
    Receive(0x403, {3, 0});
    env.AdvanceBy(Ms(10000));
    EXPECT_EQ(LastTransmit(env.Take()), "");
    EXPECT_EQ(protocol->GetState(), 1);  // the timeout took it back to sleep

    ASSERT_EQ(protocol->SetPassiveMode(false), 1);
    ASSERT_EQ(protocol->PassiveStartUp(), 1);
    EXPECT_EQ(protocol->GetState(), 5);
}

TEST_F(ProtocolTest, BusLoadReductionNeedsAReducedTime) {
    config.reducedTime = 0;
    Create();
    env.SetVerbosity(1);
    EXPECT_EQ(protocol->SetBusLoadReduction(true), 0);
    EXPECT_EQ(env.Take(),
              Calls{"WriteLog(1,Bus load reduction cannot be activated since reduced time not "
                    "given!)"});
    EXPECT_EQ(env.MessageLines().size(), 1u);
    EXPECT_FALSE(protocol->GetConfig().busLoadReductionEnabled);
    EXPECT_EQ(protocol->SetBusLoadReduction(false), 1);
}

TEST_F(ProtocolTest, BusLoadReductionActsAtTheNextEntryIntoRepeatMessage) {
    config.reducedTime = 200;
    Create();
    EXPECT_EQ(protocol->SetBusLoadReduction(true), 1);
    EXPECT_TRUE(protocol->GetConfig().busLoadReductionEnabled);
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    EXPECT_EQ(env.Take().back(), "SetTimer(740ms)");
    EXPECT_EQ(protocol->SetBusLoadReduction(false), 1);
    EXPECT_FALSE(protocol->GetConfig().busLoadReductionEnabled);
    EXPECT_EQ(env.TimerDeadline(), Ms(740));  // a running timer is not changed
}

}  // namespace
}  // namespace kavrel_test
