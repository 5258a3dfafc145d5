// A whole network cycle of one node with the built-in times: request at 0, the message
// cycle, Normal Operation, release, silence, Prepare Bus-Sleep and Bus-Sleep.
#include <algorithm>

#include "tests/protocol/protocol_fixture.h"

namespace kavrel_test {
namespace {

bool IsMilestone(const std::string& timed) {
    for (const char* call : {"NetworkModeInd", "StateChangeNotification", "TransmitPdu",
                             "PrepareBusSleepModeInd", "BusSleepModeInd"}) {
        if (timed.find(std::string(" ") + call) != std::string::npos) {
            return true;
        }
    }
    return false;
}

Calls Milestones(Calls timed) {
    timed.erase(std::remove_if(timed.begin(), timed.end(),
                               [](const std::string& line) { return !IsMilestone(line); }),
                timed.end());
    return timed;
}

TEST_F(ProtocolTest, BuiltInTimesFromRequestToBusSleep) {
    Create();
    // A confirmation arrives 250 us after each transmission, as on a 500 kbit/s bus.
    env.SetAutoConfirm(true, 250000);
    env.At(0, [this] { EXPECT_EQ(protocol->NetworkRequest(), 1); });
    env.At(Ms(5000), [this] { EXPECT_EQ(protocol->NetworkRelease(), 1); });
    env.AdvanceTo(Ms(10000));

    const std::string pdu = " TransmitPdu(0x405,8,05 00 00 00 00 00 00 00)";
    const Calls expected = {
        "0ms NetworkModeInd()",
        "0ms StateChangeNotification(1,5)",
        "100ms" + pdu,
        "740ms" + pdu,
        "1380ms" + pdu,
        "2020ms" + pdu,
        "2660ms" + pdu,
        "3199ms StateChangeNotification(5,4)",
        "3300ms" + pdu,
        "3940ms" + pdu,
        "4580ms" + pdu,
        "5000ms StateChangeNotification(4,3)",
        // The NM timeout runs from the last confirmation (4580.25 ms).
        "6580250000ns StateChangeNotification(3,2)",
        "6580250000ns PrepareBusSleepModeInd()",
        "8080250000ns StateChangeNotification(2,1)",
        "8080250000ns BusSleepModeInd()",
    };
    EXPECT_EQ(Milestones(env.TakeTimed()), expected);
    EXPECT_EQ(protocol->GetState(), 1);
    EXPECT_FALSE(env.TimerPending());
}

TEST_F(ProtocolTest, ReadySleepCycleEndsAtTheNextExpiryWithoutSending) {
    Create();
    ToNormalOperation();
    env.AdvanceTo(Ms(3400));  // the PDU of 3300 ms has gone out
    env.Take();
    EXPECT_EQ(protocol->NetworkRelease(), 1);
    env.AdvanceTo(Ms(3940));
    EXPECT_EQ(env.Take(),
              (Calls{"Stop(RemoteSleep)", "StateChangeNotification(4,3)", "> OnTimer"}));
    EXPECT_FALSE(env.TimerPending());
}

}  // namespace
}  // namespace kavrel_test
