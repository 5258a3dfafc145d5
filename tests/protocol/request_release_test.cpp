// NetworkRequest, NetworkRelease, PassiveStartUp and the timer and supervisor expiries
// beyond the single transitions of the table.
#include "tests/protocol/protocol_fixture.h"

namespace kavrel_test {
namespace {

TEST_F(ProtocolTest, SecondRequestIsRefusedAndChangesNothing) {
    Create();
    EXPECT_EQ(protocol->NetworkRequest(), 1);
    env.Take();
    EXPECT_EQ(protocol->NetworkRequest(), 0);
    EXPECT_EQ(env.Take(), Calls{});
    EXPECT_EQ(protocol->GetState(), 5);
}

TEST_F(ProtocolTest, RequestAndReleaseDuringRepeatMessageOnlyDecideWhereItEnds) {
    Create();
    EXPECT_EQ(protocol->PassiveStartUp(), 1);
    env.Take();
    EXPECT_EQ(protocol->NetworkRequest(), 1);
    EXPECT_EQ(env.Take(), Calls{});
    EXPECT_EQ(protocol->NetworkRelease(), 1);
    EXPECT_EQ(env.Take(), Calls{});
    EXPECT_EQ(protocol->NetworkRequest(), 1);
    env.AdvanceTo(Ms(3199));
    EXPECT_EQ(protocol->GetState(), 4);
}

TEST_F(ProtocolTest, PassiveStartUpOutsideBusSleepIsIgnoredWithStoredState) {
    Create();
    env.SetVerbosity(2);
    ToNormalOperation();
    EXPECT_EQ(protocol->PassiveStartUp(), 0);
    EXPECT_EQ(env.Take(), Calls{"WriteLog(2,Start NM called in non-sleep state (4). Ignored.)"});
    ASSERT_EQ(protocol->NetworkRelease(), 1);
    env.Take();
    // Ready Sleep is stored as Normal Operation, so the text still says 4.
    EXPECT_EQ(protocol->PassiveStartUp(), 0);
    EXPECT_EQ(env.Take(), Calls{"WriteLog(2,Start NM called in non-sleep state (4). Ignored.)"});
    EXPECT_EQ(env.MessageLines().size(), 2u);
    EXPECT_EQ(protocol->GetState(), 3);
}

TEST_F(ProtocolTest, TimerInBusSleepOnlyLogs) {
    Create();
    protocol->OnTimer(env.Now());
    EXPECT_EQ(env.Take(), Calls{"WriteLog(4,VKavrelProtocol::OnTimer: expired in Sleep state.)"});
    EXPECT_EQ(protocol->GetState(), 1);
}

TEST_F(ProtocolTest, WithoutRepeatMessageTimeARequestStartsNoMessageCycle) {
    config.repeatMessageTime = 0;
    Create();
    EXPECT_EQ(protocol->NetworkRequest(), 1);
    EXPECT_EQ(protocol->GetState(), 4);
    EXPECT_FALSE(env.TimerPending());
    env.Take();
    env.AdvanceTo(Ms(10000));
    EXPECT_EQ(env.Take(), (Calls{"> Expired(RemoteSleep)", "RemoteSleepInd(1)"}));
}

TEST_F(ProtocolTest, RepeatMessageTimeOfOneMillisecondNeverEnds) {
    config.repeatMessageTime = 1;
    Create();
    EXPECT_TRUE(env.Supervisor(SupervisorKind::RepeatMessage)->IsInactive());
    env.SetAutoConfirm(true);
    EXPECT_EQ(protocol->NetworkRequest(), 1);
    env.AdvanceTo(Ms(60000));
    EXPECT_EQ(protocol->GetState(), 5);
}

TEST_F(ProtocolTest, RemoteSleepIndicationStaysAcrossReleaseAndClearsOnReentry) {
    Create();
    ToNormalOperation();
    env.AdvanceTo(Ms(4549));
    EXPECT_EQ(protocol->CheckRemoteSleepInd(), 1);
    ASSERT_EQ(protocol->NetworkRelease(), 1);
    EXPECT_EQ(protocol->CheckRemoteSleepInd(), 1);  // Ready Sleep keeps it
    env.Take();
    // Back to Normal Operation: cleared without an indication.
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    EXPECT_EQ(env.Take(),
              (Calls{"SetTimer(100ms)", "Start(RemoteSleep)", "StateChangeNotification(3,4)"}));
    EXPECT_EQ(protocol->CheckRemoteSleepInd(), 0);
}

TEST_F(ProtocolTest, RemoteSleepExpiryOutsideNormalOperationIndicatesNothing) {
    Create();
    ToReadySleep();
    protocol->OnSupervisorExpired(std::int32_t(SupervisorKind::RemoteSleep));
    protocol->OnSupervisorExpired(7);  // unknown kind
    EXPECT_EQ(env.Take(), Calls{});
    EXPECT_EQ(protocol->CheckRemoteSleepInd(), 0);
}

// The repeat-message supervisor is never stopped. When Repeat Message was left for
// Prepare Bus-Sleep by an NM timeout, its late expiry must not pull the node out of
// Prepare Bus-Sleep (or later out of Bus-Sleep) into Ready Sleep.
TEST_F(ProtocolTest, LateRepeatMessageExpiryLeavesPrepareBusSleepAndBusSleepAlone) {
    Create();
    env.At(0, [this] {
        protocol->NetworkRequest();
        protocol->NetworkRelease();
    });
    env.At(Ms(10), [this] { Receive(0x403, {3, 0}); });  // starts the NM timeout: 2010 ms
    env.AdvanceTo(Ms(4000));
    Calls changes;
    for (const std::string& line : env.TakeTimed()) {
        if (line.find("StateChangeNotification") != std::string::npos) {
            changes.push_back(line);
        }
    }
    EXPECT_EQ(changes,
              (Calls{"0ms StateChangeNotification(1,5)", "2010ms StateChangeNotification(5,2)",
                     "3510ms StateChangeNotification(2,1)"}));
    EXPECT_EQ(protocol->GetState(), 1);

    // Shorter timeout: Bus-Sleep is reached before the repeat-message time is over.
    protocol->ReleaseSupervisors();
    config.timeoutTime = 500;
    Create();
    const std::int64_t start = env.Now();
    protocol->PassiveStartUp();
    Receive(0x403, {3, 0});
    env.AdvanceTo(start + Ms(5000));
    EXPECT_EQ(protocol->GetState(), 1);
}

}  // namespace
}  // namespace kavrel_test
