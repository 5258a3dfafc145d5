#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

class HostServiceTest : public ::testing::Test {
  protected:
    SimHost host;
    TeskService& service = host.Service();
    SimNode& node = host.AddNode("Gateway", "Body");
};

TEST_F(HostServiceTest, VersionAndSimulationModeAreConfigurable) {
    std::int32_t major = 0, minor = 0, third = -1;
    EXPECT_EQ(service.GetVersion(&major, &minor, &third), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 14);
    EXPECT_EQ(third, 0);
    host.Options().versionMinor = 13;
    service.GetVersion(&major, &minor, nullptr);
    EXPECT_EQ(minor, 13);

    std::int32_t mode = 0;
    EXPECT_EQ(service.GetSimulationMode(&mode), 0);
    EXPECT_EQ(mode & 1, 1);
    host.Options().simulationMode = 2;
    service.GetSimulationMode(&mode);
    EXPECT_EQ(mode, 2);
    host.Options().failSimulationModeQuery = true;
    mode = 99;
    EXPECT_NE(service.GetSimulationMode(&mode), 0);
    EXPECT_EQ(mode, 99);
}

TEST_F(HostServiceTest, BusInterfaceIsTheNodesCanBusUnlessConfiguredOtherwise) {
    TeskBus* bus = nullptr;
    ASSERT_EQ(service.GetBusInterface(&bus, &node, 1, 1, 1), 0);
    auto* can = dynamic_cast<TeskCan*>(bus);
    ASSERT_NE(can, nullptr);
    EXPECT_EQ(can, &node.Port());
    EXPECT_EQ(node.BusInterfacesOut(), 1);
    EXPECT_EQ(service.ReleaseBusInterface(bus), 0);
    EXPECT_NE(service.ReleaseBusInterface(bus), 0);  // released once only

    host.Options().busInterfaceNotCan = true;
    ASSERT_EQ(service.GetBusInterface(&bus, &node, 1, 1, 1), 0);
    EXPECT_NE(bus, nullptr);
    EXPECT_EQ(dynamic_cast<TeskCan*>(bus), nullptr);
    EXPECT_EQ(service.ReleaseBusInterface(bus), 0);

    host.Options().failGetBusInterface = true;
    EXPECT_NE(service.GetBusInterface(&bus, &node, 1, 1, 1), 0);
    EXPECT_EQ(bus, nullptr);
    host.Options().failGetBusInterface = false;
    class Foreign final : public TeskNode {
      public:
        std::int32_t GetName(char*, std::int32_t) override { return 1; }
        std::int32_t ReleaseFunction(TeskScriptFunction*) override { return 1; }
        std::int32_t GetBusName(char*, std::int32_t) override { return 1; }
        std::int32_t GetAttribute(double*, std::int32_t, const char*, const char*) override {
            return 1;
        }
    } foreign;
    EXPECT_NE(service.GetBusInterface(&bus, &foreign, 1, 1, 1), 0);
}

TEST_F(HostServiceTest, NamesAreCutToTheBufferAndTerminated) {
    char buffer[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(node.GetName(buffer, 5), 0);
    EXPECT_STREQ(buffer, "Gate");
    EXPECT_EQ(node.GetBusName(buffer, 5), 0);
    EXPECT_STREQ(buffer, "Body");
    EXPECT_EQ(node.GetName(buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_NE(node.GetName(buffer, 0), 0);
    EXPECT_NE(node.GetName(nullptr, 5), 0);
}

TEST_F(HostServiceTest, MessageWindowRecordsTimeNodeAndErrors) {
    host.RunUntil(SimTime::Ms(3));
    service.WriteString("outside");
    host.RunAsNode(node, [&] { service.WriteErrorString("inside"); });
    service.WriteString(nullptr);
    const auto& lines = host.Messages().Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].time, SimTime::Ms(3));
    EXPECT_EQ(lines[0].node, "");
    EXPECT_FALSE(lines[0].error);
    EXPECT_EQ(lines[1].node, "Gateway");
    EXPECT_EQ(lines[1].text, "inside");
    EXPECT_TRUE(lines[1].error);
    EXPECT_EQ(lines[2].text, "");
    EXPECT_EQ(host.Messages().Count("outside"), 1u);
}

TEST_F(HostServiceTest, AbortIsRecordedReturnsTheConfiguredValueAndStopsTheRun) {
    host.Options().abortResult = 42;
    int ranAfter = 0;
    host.Events().Post(SimTime::Ms(1), [&] { EXPECT_EQ(service.AbortMeasurement(), 42); });
    host.Events().Post(SimTime::Ms(2), [&] { ranAfter++; });
    host.RunUntil(SimTime::Ms(10));
    EXPECT_EQ(host.AbortCount(), 1u);
    EXPECT_EQ(ranAfter, 0);
    EXPECT_EQ(host.Now(), SimTime::Ms(1));
    host.ResetForMeasurement();
    EXPECT_EQ(host.AbortCount(), 0u);
}

TEST_F(HostServiceTest, SimulationTimeFollowsTheScheduler) {
    std::int64_t now = -1;
    host.Events().Post(SimTime::Us(1500), [&] { service.GetSimulationTime(&now); });
    host.RunUntil(SimTime::Ms(2));
    EXPECT_EQ(now, 1'500'000);
}

TEST_F(HostServiceTest, NodeNamesAreUnique) {
    EXPECT_THROW(host.AddNode("Gateway", "Chassis"), std::invalid_argument);
    EXPECT_EQ(host.FindNode("Gateway")->BusName(), "Body");
}

}  // namespace
}  // namespace kavrel::sim
