// A protocol instance on the scripted environment with the built-in times: cycle 640 ms,
// offset 100 ms, timeout 2000 ms, repeat message 3200 ms, wait bus sleep 1500 ms, remote
// sleep 1350 ms; node 5 sends on 0x405 in the NM range [0x400, 0x420).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/kavrel_protocol.h"
#include "protocol/nm_defaults.h"
#include "tests/support/scripted_environment.h"

namespace kavrel_test {

using Calls = std::vector<std::string>;
using Frame = std::array<std::uint8_t, 8>;

inline NmProcessDefaults BuiltInDefaults() {
    NmProcessDefaults defaults{};
    defaults.cycleTime = 640;
    defaults.timeoutTime = 2000;
    defaults.waitBusSleepTime = 1500;
    defaults.remoteSleepIndTime = 1350;
    defaults.repeatMessageTime = 3200;
    defaults.busLoadReductionEnabled = false;
    defaults.immediateRestartEnabled = false;
    defaults.pduLayout = NmPduLayout::Default();
    defaults.ilSleepTime = 0;
    return defaults;
}

inline NmNodeConfig BuiltInNodeConfig() {
    NmNodeConfig config{};
    config.InitDefaults(BuiltInDefaults());
    config.canId = 0x405;
    config.nodeId = 5;
    config.cycleOffset = 100;
    config.reducedTime = 332;
    config.baseAddress = 0x400;
    config.upperLimit = 0x420;
    return config;
}

// The last "TransmitPdu(...)" among calls, or "" when none was sent.
inline std::string LastTransmit(const Calls& calls) {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->rfind("TransmitPdu(", 0) == 0) {
            return *it;
        }
    }
    return "";
}

class ProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override { config = BuiltInNodeConfig(); }

    void TearDown() override {
        if (protocol) {
            protocol->ReleaseSupervisors();
        }
    }

    // Creates the protocol from config with its supervisors and clears the log.
    void Create() {
        protocol.reset(CreateProtocol(&env, config));
        ASSERT_NE(protocol, nullptr);
        env.Bind(protocol.get());
        EXPECT_EQ(protocol->CreateSupervisors(), 0);
        env.Take();
    }

    void Receive(std::uint32_t canId, Frame data, std::uint32_t dlc = 8) {
        protocol->OnMessageReceived(env.Now(), canId, dlc, data.data());
    }

    // The drives below leave the log empty.
    // Requested, with every own PDU confirmed, until Repeat Message has ended (3199 ms on).
    void ToNormalOperation() {
        env.SetAutoConfirm(true);
        const std::int64_t start = env.Now();
        EXPECT_EQ(protocol->NetworkRequest(), 1);
        env.AdvanceTo(start + Ms(3199));
        EXPECT_EQ(protocol->GetState(), 4);
        env.Take();
    }
    void ToReadySleep() {
        ToNormalOperation();
        EXPECT_EQ(protocol->NetworkRelease(), 1);
        EXPECT_EQ(protocol->GetState(), 3);
        env.Take();
    }
    // A PDU of node 3 in Bus-Sleep that nobody answers; its NM timeout leads to Prepare
    // Bus-Sleep 2000 ms later.
    void ToPrepareBusSleep() {
        Receive(0x403, {3, 0});
        env.AdvanceBy(Ms(2000));
        EXPECT_EQ(protocol->GetState(), 2);
        env.Take();
    }

    ScriptedEnvironment env;
    NmNodeConfig config{};
    std::unique_ptr<VKavrelProtocol> protocol;
};

}  // namespace kavrel_test
