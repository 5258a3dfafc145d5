// Supervisors that are gone or never came: after ReleaseSupervisors (a frame or timer
// expiry between measurement stop and end) and when the environment could not deliver
// one. Nothing may reach a deleted or missing supervisor; the sanitizer build turns any
// such access into a failure.
#include "tests/protocol/protocol_fixture.h"

namespace kavrel_test {
namespace {

// Everything the protocol can be asked to do, from a running Normal Operation.
void DriveEverything(VKavrelProtocol& protocol, ScriptedEnvironment& env) {
    const Frame repeatRequest{3, 1};
    const Frame plain{3, 0};
    protocol.OnMessageReceived(env.Now(), 0x403, 8, plain.data());
    protocol.OnMessageTransmitted(env.Now(), 0x405, 8, plain.data());
    protocol.OnTimer(env.Now());
    for (std::int32_t kind = 0; kind < 3; ++kind) {
        protocol.OnSupervisorExpired(kind);
    }
    protocol.SetCommunication(false);
    protocol.SetCommunication(true);
    protocol.RequestBusSynchronization();
    protocol.RepeatMessageRequest();
    protocol.OnMessageReceived(env.Now(), 0x403, 8, repeatRequest.data());
    protocol.NetworkRelease();
    protocol.NetworkRequest();
    protocol.OnSupervisorExpired(std::int32_t(SupervisorKind::Timeout));
    env.AdvanceBy(Ms(20000));
}

bool TouchesSupervisors(const Calls& calls) {
    for (const std::string& call : calls) {
        for (const char* op : {"Start(", "Stop(", "Pause(", "Resume(", "> Expired("}) {
            if (call.rfind(op, 0) == 0) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(ProtocolTest, NothingReachesReleasedSupervisors) {
    Create();
    ToNormalOperation();
    protocol->ReleaseSupervisors();
    EXPECT_EQ(env.Take(),
              (Calls{"Delete(Timeout)", "Delete(RepeatMessage)", "Delete(RemoteSleep)"}));
    EXPECT_EQ(env.LiveSupervisors(), 0u);
    DriveEverything(*protocol, env);
    EXPECT_FALSE(TouchesSupervisors(env.Take()));
    protocol->ReleaseSupervisors();  // a second release is harmless
}

TEST_F(ProtocolTest, ReleaseInsideAnIndicationIsHonouredByTheRestOfTheOperation) {
    Create();
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    env.AdvanceTo(Ms(10));
    Receive(0x403, {3, 0});  // the only start of the NM timeout: it expires at 2010 ms
    env.AdvanceTo(Ms(2000));
    env.Take();
    // The expiry sends one PDU; the measurement stops inside that PDU's PreSendInd, while
    // the expiring supervisor is still on the stack.
    env.hooks.preSendInd = [this](std::uint16_t*, std::uint8_t*) {
        protocol->ReleaseSupervisors();
    };
    env.AdvanceTo(Ms(2010));
    EXPECT_EQ(env.Take(), (Calls{"> Expired(Timeout)", "PreSendInd(8,05 00 00 00 00 00 00 00)",
                                 "Delete(Timeout)", "Delete(RepeatMessage)", "Delete(RemoteSleep)",
                                 "TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)"}));
    EXPECT_EQ(env.LiveSupervisors(), 0u);
    EXPECT_EQ(protocol->GetState(), 5);
}

TEST_F(ProtocolTest, ReleaseInsideTheOwnExpiryOfASupervisor) {
    Create();
    ASSERT_EQ(protocol->PassiveStartUp(), 1);
    Receive(0x403, {3, 0});
    env.hooks.prepareBusSleepModeInd = [this] { protocol->ReleaseSupervisors(); };
    env.AdvanceTo(Ms(2000));  // the timeout expires: Prepare Bus-Sleep
    env.AdvanceTo(Ms(10000));
    EXPECT_EQ(protocol->GetState(), 1);
    EXPECT_EQ(env.LiveSupervisors(), 0u);
}

class MissingSupervisorTest : public ProtocolTest,
                              public ::testing::WithParamInterface<SupervisorKind> {};

TEST_P(MissingSupervisorTest, IsReportedAndNeverUsed) {
    env.FailSupervisor(GetParam());
    protocol.reset(CreateProtocol(&env, config));
    ASSERT_NE(protocol, nullptr);
    env.Bind(protocol.get());
    EXPECT_EQ(protocol->CreateSupervisors(), 1);
    EXPECT_EQ(env.LiveSupervisors(), 2u);
    EXPECT_EQ(env.Supervisor(GetParam()), nullptr);
    env.SetAutoConfirm(true);
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    env.AdvanceTo(Ms(5000));
    DriveEverything(*protocol, env);
    // The two that exist keep working.
    const Calls calls = env.Take();
    EXPECT_TRUE(TouchesSupervisors(calls));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MissingSupervisorTest,
                         ::testing::Values(SupervisorKind::Timeout, SupervisorKind::RemoteSleep,
                                           SupervisorKind::RepeatMessage));

TEST_F(ProtocolTest, NoSupervisorsAtAll) {
    env.FailSupervisor(SupervisorKind::Timeout);
    env.FailSupervisor(SupervisorKind::RemoteSleep);
    env.FailSupervisor(SupervisorKind::RepeatMessage);
    protocol.reset(CreateProtocol(&env, config));
    env.Bind(protocol.get());
    EXPECT_EQ(protocol->CreateSupervisors(), 1);
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    DriveEverything(*protocol, env);
    EXPECT_FALSE(TouchesSupervisors(env.Take()));
}

TEST_F(ProtocolTest, OperationsBeforeCreateSupervisorsUseNone) {
    protocol.reset(CreateProtocol(&env, config));
    env.Bind(protocol.get());
    ASSERT_EQ(protocol->NetworkRequest(), 1);
    DriveEverything(*protocol, env);
    EXPECT_FALSE(TouchesSupervisors(env.Take()));
}

TEST_F(ProtocolTest, CreatingSupervisorsAgainReplacesTheFirstThree) {
    Create();
    EXPECT_EQ(protocol->CreateSupervisors(), 0);
    EXPECT_EQ(env.Take(),
              (Calls{"Delete(Timeout)", "Delete(RepeatMessage)", "Delete(RemoteSleep)",
                     "CreateSupervisor(Timeout,2000ms)", "CreateSupervisor(RepeatMessage,3199ms)",
                     "CreateSupervisor(RemoteSleep,1350ms)"}));
    EXPECT_EQ(env.LiveSupervisors(), 3u);
}

TEST_F(ProtocolTest, SupervisorTimesComeFromConfig) {
    config.remoteSleepIndTime = 700;
    config.timeoutTime = 1234;
    config.repeatMessageTime = 0;
    protocol.reset(CreateProtocol(&env, config));
    EXPECT_EQ(protocol->CreateSupervisors(), 0);
    EXPECT_EQ(env.Take(),
              (Calls{"CreateSupervisor(Timeout,1234ms)", "CreateSupervisor(RepeatMessage,0ms)",
                     "CreateSupervisor(RemoteSleep,700ms)"}));
}

// A layout that never went through Validate must not let the protocol reach beyond its
// 8-byte PDU buffers.
TEST_F(ProtocolTest, UnvalidatedLongLayoutStaysInsideThePdu) {
    config.pduLayout = NmPduLayout{12, 10, 11, 2};
    Create();
    const std::uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(protocol->SetUserData(bytes, 12), 6u);
    ToNormalOperation();
    ASSERT_EQ(protocol->RequestBusSynchronization(), 1);
    EXPECT_EQ(LastTransmit(env.Take()), "TransmitPdu(0x405,8,00 00 01 02 03 04 05 06)");
    Receive(0x403, {3, 1, 2, 3, 4, 5, 6, 7});
    std::uint8_t out[16] = {};
    EXPECT_EQ(protocol->GetUserData(out, 16), 6);
    EXPECT_EQ(protocol->GetNodeIdentifier(), -1);
}

TEST_F(ProtocolTest, UserDataStartBeyondTheLengthGivesNoUserData) {
    config.pduLayout = NmPduLayout{8, 0, 1, 200};
    Create();
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(protocol->SetUserData(bytes, 4), 0u);
    Receive(0x403, {3, 0});
    std::uint8_t out[8] = {};
    EXPECT_EQ(protocol->GetUserData(out, 8), 0);
}

}  // namespace
}  // namespace kavrel_test
