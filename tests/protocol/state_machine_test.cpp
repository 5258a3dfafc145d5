// The transitions of the reported NM state as a table: from-state (reached by a drive),
// trigger, guard (configuration or mode), and the exact calls the trigger makes, in order.
#include <functional>
#include <ostream>

#include "tests/protocol/protocol_fixture.h"

namespace kavrel_test {
namespace {

struct Transition {
    const char* name;
    std::int32_t fromState;
    std::function<void(NmNodeConfig&)> configure;  // may be empty
    std::function<void(ProtocolTest&)> arrange;    // reaches the from-state, log empty
    std::function<void(ProtocolTest&)> trigger;
    std::int32_t toState;
    Calls expectedCalls;
};

// Gives the table access to the fixture's protected members.
class TransitionTest : public ProtocolTest, public ::testing::WithParamInterface<Transition> {
  public:
    ScriptedEnvironment& Env() { return env; }
    VKavrelProtocol& Protocol() { return *protocol; }
    void Rx(std::uint32_t canId, Frame data) { Receive(canId, data); }
    void NormalOperation() { ToNormalOperation(); }
    void ReadySleep() { ToReadySleep(); }
    void PrepareBusSleep() { ToPrepareBusSleep(); }
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const Transition& transition, std::ostream* os) {
    *os << transition.name;
}

void Nothing(ProtocolTest&) {}
void NoRepeatMessage(NmNodeConfig& config) {
    config.repeatMessageTime = 0;
}

auto Self(ProtocolTest& test) -> TransitionTest& {
    return static_cast<TransitionTest&>(test);
}

void Request(ProtocolTest& t) {
    EXPECT_EQ(Self(t).Protocol().NetworkRequest(), 1);
}
void Release(ProtocolTest& t) {
    EXPECT_EQ(Self(t).Protocol().NetworkRelease(), 1);
}
void StartPassively(ProtocolTest& t) {
    EXPECT_EQ(Self(t).Protocol().PassiveStartUp(), 1);
}
void EnablePassiveMode(ProtocolTest& t) {
    EXPECT_EQ(Self(t).Protocol().SetPassiveMode(true), 1);
}
void RxNode3(ProtocolTest& t) {
    Self(t).Rx(0x403, {3, 0});
}
void RxNode3WithRepeatRequest(ProtocolTest& t) {
    Self(t).Rx(0x403, {3, 1});
}
std::function<void(ProtocolTest&)> AdvanceTo(std::int64_t timeNs) {
    return [timeNs](ProtocolTest& t) { Self(t).Env().AdvanceTo(timeNs); };
}
// Runs the steps of an arrangement and drops what they logged.
std::function<void(ProtocolTest&)> Quietly(std::function<void(ProtocolTest&)> steps) {
    return [steps = std::move(steps)](ProtocolTest& t) {
        steps(t);
        Self(t).Env().Take();
    };
}

const Transition kTransitions[] = {
    // --- from Bus-Sleep (1) ---
    {"BusSleepRequestEntersRepeatMessage",
     1,
     nullptr,
     Nothing,
     Request,
     5,
     {"NetworkModeInd()", "Start(RepeatMessage)", "Stop(RemoteSleep)",
      "StateChangeNotification(1,5)", "SetTimer(100ms)"}},
    {"BusSleepRequestWithBusLoadReductionDelaysByOneCycle",
     1,
     [](NmNodeConfig& c) { c.busLoadReductionEnabled = true; },
     Nothing,
     Request,
     5,
     {"NetworkModeInd()", "Start(RepeatMessage)", "Stop(RemoteSleep)",
      "StateChangeNotification(1,5)", "SetTimer(740ms)"}},
    {"BusSleepPassiveStartUpEntersRepeatMessage",
     1,
     nullptr,
     Nothing,
     StartPassively,
     5,
     {"NetworkModeInd()", "Start(RepeatMessage)", "Stop(RemoteSleep)",
      "StateChangeNotification(1,5)", "SetTimer(100ms)"}},
    {"BusSleepPassiveStartUpWithoutRepeatMessageTime",
     1,
     NoRepeatMessage,
     Nothing,
     StartPassively,
     3,
     {"NetworkModeInd()", "Stop(RemoteSleep)", "StateChangeNotification(1,3)", "GetTime()"}},
    {"BusSleepPassiveStartUpInPassiveMode",
     1,
     nullptr,
     Quietly(EnablePassiveMode),
     StartPassively,
     3,
     {"NetworkModeInd()", "Stop(RemoteSleep)", "StateChangeNotification(1,3)", "GetTime()"}},
    {"BusSleepRequestWithoutRepeatMessageTime",
     1,
     NoRepeatMessage,
     Nothing,
     Request,
     4,
     {"NetworkModeInd()", "Stop(RemoteSleep)", "StateChangeNotification(1,3)", "GetTime()",
      "Start(RemoteSleep)", "StateChangeNotification(3,4)"}},
    {"BusSleepRequestInPassiveModeEndsPassiveMode",
     1,
     nullptr,
     Quietly(EnablePassiveMode),
     Request,
     4,
     {"NetworkModeInd()", "Stop(RemoteSleep)", "StateChangeNotification(1,3)", "GetTime()",
      "Start(RemoteSleep)", "StateChangeNotification(3,4)"}},
    {"BusSleepReceptionIndicatesStartOnly",
     1,
     nullptr,
     Nothing,
     RxNode3,
     1,
     {"Start(Timeout)", "PduRxInd(0x403,3,0,03 00 00 00 00 00 00 00,8)",
      "WriteLog(4,Start from ext. Wakeup. Wakeup-ID=403)", "NetworkStartInd()"}},
    {"BusSleepReceptionWithControlBits",
     1,
     nullptr,
     Nothing,
     [](ProtocolTest& t) {
         Self(t).Rx(0x41f, {31, 0x10});
     },
     1,
     {"Start(Timeout)", "PduRxInd(0x41f,31,0,1f 10 00 00 00 00 00 00,8)",
      "ControlBitVectorInd(31,0x10)", "WriteLog(4,Start from ext. Wakeup. Wakeup-ID=41f)",
      "NetworkStartInd()"}},
    {"BusSleepTimeoutEntersPrepareBusSleep",
     1,
     nullptr,
     Quietly(RxNode3),
     AdvanceTo(Ms(2000)),
     2,
     {"> Expired(Timeout)", "Stop(Timeout)", "Stop(RemoteSleep)", "StateChangeNotification(1,2)",
      "PrepareBusSleepModeInd()", "SetTimer(1500ms)"}},
    // --- from Prepare Bus-Sleep (2), entered at 2000 ms ---
    {"PrepareBusSleepTimerEntersBusSleep",
     2,
     nullptr,
     [](ProtocolTest& t) { Self(t).PrepareBusSleep(); },
     AdvanceTo(Ms(3500)),
     1,
     {"> OnTimer", "Stop(RemoteSleep)", "StateChangeNotification(2,1)", "BusSleepModeInd()"}},
    {"PrepareBusSleepRequestEntersRepeatMessage",
     2,
     nullptr,
     [](ProtocolTest& t) { Self(t).PrepareBusSleep(); },
     Request,
     5,
     {"NetworkModeInd()", "Start(RepeatMessage)", "Stop(RemoteSleep)",
      "StateChangeNotification(2,5)", "SetTimer(100ms)"}},
    {"PrepareBusSleepRequestWithImmediateRestart",
     2,
     [](NmNodeConfig& c) { c.immediateRestartEnabled = true; },
     [](ProtocolTest& t) { Self(t).PrepareBusSleep(); },
     Request,
     5,
     {"NetworkModeInd()", "Start(RepeatMessage)", "Stop(RemoteSleep)",
      "StateChangeNotification(2,5)",
      "WriteLog(4,Immediate restart by network request during prepare sleep)", "SetTimer(0ms)"}},
    {"PrepareBusSleepRequestWithoutRepeatMessageTime",
     2,
     NoRepeatMessage,
     [](ProtocolTest& t) { Self(t).PrepareBusSleep(); },
     Request,
     4,
     {"NetworkModeInd()", "Stop(RemoteSleep)", "StateChangeNotification(2,3)", "GetTime()",
      "Start(RemoteSleep)", "StateChangeNotification(3,4)"}},
    {"PrepareBusSleepReceptionEntersRepeatMessage",
     2,
     nullptr,
     [](ProtocolTest& t) { Self(t).PrepareBusSleep(); },
     RxNode3,
     5,
     {"Start(Timeout)", "PduRxInd(0x403,3,0,03 00 00 00 00 00 00 00,8)", "NetworkModeInd()",
      "Start(RepeatMessage)", "Stop(RemoteSleep)", "StateChangeNotification(2,5)",
      "SetTimer(100ms)"}},
    {"PrepareBusSleepReceptionInPassiveModeEntersReadySleep",
     2,
     nullptr,
     [](ProtocolTest& t) {
         EnablePassiveMode(t);
         Self(t).PrepareBusSleep();
     },
     RxNode3,
     3,
     {"Start(Timeout)", "PduRxInd(0x403,3,0,03 00 00 00 00 00 00 00,8)", "NetworkModeInd()",
      "Stop(RemoteSleep)", "StateChangeNotification(2,3)", "GetTime()"}},
    // --- from Repeat Message (5), entered at 0 ms ---
    {"RepeatMessageEndsInNormalOperation",
     5,
     nullptr,
     [](ProtocolTest& t) {
         Self(t).Env().SetAutoConfirm(true);
         Request(t);
         Self(t).Env().AdvanceTo(Ms(3198));
         Self(t).Env().Take();
     },
     AdvanceTo(Ms(3199)),
     4,
     {"> Expired(RepeatMessage)", "Start(RemoteSleep)", "StateChangeNotification(5,4)"}},
    {"RepeatMessageEndsInReadySleepAfterRelease",
     5,
     nullptr,
     Quietly([](ProtocolTest& t) {
         Request(t);
         Release(t);  // only noted: Repeat Message goes on
         Self(t).Env().AdvanceTo(Ms(3198));
     }),
     AdvanceTo(Ms(3199)),
     3,
     {"> Expired(RepeatMessage)", "Stop(RemoteSleep)", "StateChangeNotification(5,3)"}},
    {"RepeatMessageTimeoutWhileRequestedSendsAndStartsOver",
     5,
     nullptr,
     [](ProtocolTest& t) {
         Request(t);
         Self(t).Env().AdvanceTo(Ms(10));
         RxNode3(t);
         Self(t).Env().AdvanceTo(Ms(2009));
         Self(t).Env().Take();
     },
     AdvanceTo(Ms(2010)),
     5,
     {"> Expired(Timeout)", "PreSendInd(8,05 00 00 00 00 00 00 00)",
      "TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)", "Start(RepeatMessage)"}},
    {"RepeatMessageTimeoutWhileReleasedEntersPrepareBusSleep",
     5,
     nullptr,
     [](ProtocolTest& t) {
         StartPassively(t);
         Self(t).Env().AdvanceTo(Ms(10));
         RxNode3(t);
         Self(t).Env().AdvanceTo(Ms(2009));
         Self(t).Env().Take();
     },
     AdvanceTo(Ms(2010)),
     2,
     {"> Expired(Timeout)", "Stop(Timeout)", "Stop(RemoteSleep)", "StateChangeNotification(5,2)",
      "PrepareBusSleepModeInd()", "SetTimer(1500ms)"}},
    // --- from Normal Operation (4), entered at 3199 ms ---
    {"NormalOperationReleaseEntersReadySleep",
     4,
     nullptr,
     [](ProtocolTest& t) { Self(t).NormalOperation(); },
     Release,
     3,
     {"Stop(RemoteSleep)", "StateChangeNotification(4,3)"}},
    {"NormalOperationRemoteSleepIndicated",
     4,
     nullptr,
     [](ProtocolTest& t) {
         Self(t).NormalOperation();
         Self(t).Env().AdvanceTo(Ms(4548));
         Self(t).Env().Take();
     },
     AdvanceTo(Ms(4549)),
     4,
     {"> Expired(RemoteSleep)", "RemoteSleepInd(1)"}},
    {"NormalOperationTimeoutCancelsRemoteSleepAndEntersRepeatMessage",
     4,
     nullptr,
     [](ProtocolTest& t) {
         // No confirmations: only the reception at 3500 ms starts the NM timeout, and the
         // remote sleep time (1350 ms) passes before it.
         Request(t);
         Self(t).Env().AdvanceTo(Ms(3500));
         RxNode3(t);
         Self(t).Env().AdvanceTo(Ms(5499));
         EXPECT_EQ(Self(t).Protocol().CheckRemoteSleepInd(), 1);
         Self(t).Env().Take();
     },
     AdvanceTo(Ms(5500)),
     5,
     {"> Expired(Timeout)", "PreSendInd(8,05 00 00 00 00 00 00 00)",
      "TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)", "Start(RepeatMessage)", "RemoteSleepInd(0)",
      "Stop(RemoteSleep)", "StateChangeNotification(4,5)"}},
    {"NormalOperationTimeoutWithoutRemoteSleepIndication",
     4,
     [](NmNodeConfig& c) { c.remoteSleepIndTime = 3000; },
     Quietly([](ProtocolTest& t) {
         Request(t);
         Self(t).Env().AdvanceTo(Ms(3500));
         RxNode3(t);
         Self(t).Env().AdvanceTo(Ms(5499));
     }),
     AdvanceTo(Ms(5500)),
     5,
     {"> Expired(Timeout)", "PreSendInd(8,05 00 00 00 00 00 00 00)",
      "TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)", "Start(RepeatMessage)", "Stop(RemoteSleep)",
      "StateChangeNotification(4,5)"}},
    {"NormalOperationRepeatRequestBitEntersRepeatMessage",
     4,
     nullptr,
     [](ProtocolTest& t) { Self(t).NormalOperation(); },
     RxNode3WithRepeatRequest,
     5,
     {"Start(Timeout)", "PduRxInd(0x403,3,1,03 01 00 00 00 00 00 00,8)",
      "ControlBitVectorInd(3,0x01)", "Start(RemoteSleep)", "Start(RepeatMessage)",
      "Stop(RemoteSleep)", "StateChangeNotification(4,5)", "SetTimer(100ms)"}},
    {"NormalOperationRepeatRequestBitIgnoredWithCommunicationDisabled",
     4,
     nullptr,
     [](ProtocolTest& t) {
         Self(t).NormalOperation();
         EXPECT_EQ(Self(t).Protocol().SetCommunication(false), 1);
         Self(t).Env().Take();
     },
     RxNode3WithRepeatRequest,
     4,
     {"Start(Timeout)", "PduRxInd(0x403,3,1,03 01 00 00 00 00 00 00,8)",
      "ControlBitVectorInd(3,0x01)", "Start(RemoteSleep)"}},
    {"NormalOperationRepeatMessageRequest",
     4,
     nullptr,
     [](ProtocolTest& t) { Self(t).NormalOperation(); },
     [](ProtocolTest& t) { EXPECT_EQ(Self(t).Protocol().RepeatMessageRequest(), 1); },
     5,
     {"Start(RepeatMessage)", "Stop(RemoteSleep)", "StateChangeNotification(4,5)",
      "SetTimer(100ms)"}},
    // --- from Ready Sleep (3), entered at 3199 ms ---
    {"ReadySleepRequestEntersNormalOperation",
     3,
     nullptr,
     [](ProtocolTest& t) { Self(t).ReadySleep(); },
     Request,
     4,
     {"SetTimer(100ms)", "Start(RemoteSleep)", "StateChangeNotification(3,4)"}},
    {"ReadySleepRepeatRequestBitEntersRepeatMessage",
     3,
     nullptr,
     [](ProtocolTest& t) { Self(t).ReadySleep(); },
     RxNode3WithRepeatRequest,
     5,
     {"Start(Timeout)", "PduRxInd(0x403,3,1,03 01 00 00 00 00 00 00,8)",
      "ControlBitVectorInd(3,0x01)", "Start(RepeatMessage)", "Stop(RemoteSleep)",
      "StateChangeNotification(3,5)", "SetTimer(100ms)"}},
    {"ReadySleepPassiveIgnoresRepeatRequestBit",
     3,
     nullptr,
     [](ProtocolTest& t) {
         EnablePassiveMode(t);
         StartPassively(t);
         Self(t).Env().Take();
     },
     RxNode3WithRepeatRequest,
     3,
     {"Start(Timeout)", "PduRxInd(0x403,3,1,03 01 00 00 00 00 00 00,8)",
      "ControlBitVectorInd(3,0x01)"}},
    {"ReadySleepRepeatMessageRequest",
     3,
     nullptr,
     [](ProtocolTest& t) { Self(t).ReadySleep(); },
     [](ProtocolTest& t) { EXPECT_EQ(Self(t).Protocol().RepeatMessageRequest(), 1); },
     5,
     {"Start(RepeatMessage)", "Stop(RemoteSleep)", "StateChangeNotification(3,5)",
      "SetTimer(100ms)"}},
    {"ReadySleepTimeoutEntersPrepareBusSleep",
     3,
     nullptr,
     [](ProtocolTest& t) {
         // The last own PDU of Repeat Message went out and was confirmed at 2660 ms.
         Self(t).ReadySleep();
         Self(t).Env().AdvanceTo(Ms(4659));
         Self(t).Env().Take();
     },
     AdvanceTo(Ms(4660)),
     2,
     {"> Expired(Timeout)", "Stop(Timeout)", "Stop(RemoteSleep)", "StateChangeNotification(3,2)",
      "PrepareBusSleepModeInd()", "SetTimer(1500ms)"}},
};

TEST_P(TransitionTest, MakesExactlyTheseCalls) {
    const Transition& transition = GetParam();
    if (transition.configure) {
        transition.configure(config);
    }
    Create();
    transition.arrange(*this);
    ASSERT_EQ(env.Take(), Calls{}) << "arrange must leave the log empty";
    ASSERT_EQ(protocol->GetState(), transition.fromState);
    transition.trigger(*this);
    EXPECT_EQ(env.Take(), transition.expectedCalls);
    EXPECT_EQ(protocol->GetState(), transition.toState);
}

INSTANTIATE_TEST_SUITE_P(Table, TransitionTest, ::testing::ValuesIn(kTransitions),
                         [](const ::testing::TestParamInfo<Transition>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kavrel_test
