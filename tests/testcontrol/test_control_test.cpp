// The test-control service on running nodes: which nodes RequestNetwork and
// ReleaseNetwork switch and count, and the switching permissions of AllowSwitching.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/kavrel_protocol.h"
#include "tests/module/module_fixture.h"

namespace {

constexpr std::int32_t kRepeatMessage = 5;
constexpr std::int32_t kBusSleep = 1;

class TestControlTest : public ModuleFixture {
  protected:
    TestControlTest() {
        DefineNetwork("Body");
        DefineNetwork("Chassis", 0x500, 16);
        module->InitMeasurement();
        for (auto [name, bus, id] : {std::tuple{"Door", "Body", 1}, std::tuple{"Seat", "Body", 2},
                                     std::tuple{"Brake", "Chassis", 3}}) {
            VNMNodeLayerApi* layer = CreateNodeLayer(AddNmNode(name, bus, id));
            EXPECT_EQ(layer->InitMeasurement(), 0);
            EXPECT_EQ(layer->StartMeasurement(), 0);
            nodeLayers.push_back(layer);
        }
        control = GetBusControl(host.FindNode("Door"));
    }
    ~TestControlTest() override {
        for (VNMNodeLayerApi* layer : nodeLayers) {
            layer->StopMeasurement();
            layer->EndMeasurement();
        }
    }

    std::int32_t State(const char* node) {
        for (VNMNodeLayerApi* layer : nodeLayers) {
            if (layer->node == host.FindNode(node)) {
                return layer->protocol->GetState();
            }
        }
        return 0;
    }

    std::vector<VNMNodeLayerApi*> nodeLayers;
    TeskNLSIf_KavrelControl_Impl* control = nullptr;
};

TEST_F(TestControlTest, ServiceTextsAreTheSameOnEveryBus) {
    TeskNLSIf_KavrelControl_Impl* chassis = GetBusControl(host.FindNode("Brake"));
    ASSERT_NE(chassis, control);
    for (TeskNLSIf_KavrelControl_Impl* c : {control, chassis}) {
        EXPECT_STREQ(c->GetServiceName(), "Kavrel_TestControl");
        EXPECT_STREQ(c->GetServiceVersion(), "Kavrel (Version 2.1.2)");
        EXPECT_STREQ(c->GetInterfaceName(), "TeskNLSIf_KavrelControl");
        EXPECT_EQ(c->GetInterfaceVersion(), 1);
    }
}

TEST_F(TestControlTest, NullNamesSwitchEveryNodeOfEveryBus) {
    EXPECT_EQ(State("Door"), kBusSleep);
    EXPECT_EQ(control->RequestNetwork(nullptr, nullptr), 3);
    for (const char* node : {"Door", "Seat", "Brake"}) {
        EXPECT_EQ(State(node), kRepeatMessage) << node;
    }
    // Counted again although every request now changes nothing.
    EXPECT_EQ(control->RequestNetwork(nullptr, nullptr), 3);
    EXPECT_EQ(control->ReleaseNetwork(nullptr, nullptr), 3);
    EXPECT_TRUE(host.Messages().Lines().empty());
}

TEST_F(TestControlTest, BusAndNodeNamesSelectExactly) {
    const std::size_t buses = busRegistry.size();
    struct Case {
        const char* bus;
        const char* node;
        std::int32_t count;
    };
    for (const Case& c :
         {Case{"Body", nullptr, 2}, Case{"Chassis", nullptr, 1}, Case{"Nowhere", nullptr, 0},
          Case{"body", nullptr, 0}, Case{"Body", "Door", 1}, Case{nullptr, "Brake", 1},
          Case{"Body", "Brake", 0}, Case{"Body", "", 0}, Case{nullptr, "door", 0},
          Case{"Chassis", "Door", 0}}) {
        EXPECT_EQ(control->RequestNetwork(c.bus, c.node), c.count)
            << (c.bus ? c.bus : "null") << " / " << (c.node ? c.node : "null");
        EXPECT_EQ(control->ReleaseNetwork(c.bus, c.node), c.count);
    }
    // The service never makes a registry entry, nor writes for a bus it does not know.
    EXPECT_EQ(busRegistry.size(), buses);
    EXPECT_TRUE(host.Messages().Lines().empty());
}

TEST_F(TestControlTest, ForbiddenNodeIsNeitherSwitchedNorCountedOnItsBusOnly) {
    EXPECT_EQ(control->AllowSwitching("Body", "Door", 0), 0);
    EXPECT_EQ(control->RequestNetwork(nullptr, nullptr), 2);
    EXPECT_EQ(State("Door"), kBusSleep);
    EXPECT_EQ(control->RequestNetwork("Body", "Door"), 0);

    // Forbidding the name on another bus leaves this bus's node alone.
    EXPECT_EQ(control->AllowSwitching("Body", "Door", 1), 0);
    EXPECT_EQ(control->AllowSwitching("Chassis", "Door", 0), 0);
    EXPECT_EQ(control->RequestNetwork(nullptr, "Door"), 1);
    EXPECT_EQ(State("Door"), kRepeatMessage);
}

TEST_F(TestControlTest, AllowSwitchingReportsOnlyAChange) {
    EXPECT_EQ(control->AllowSwitching("Body", "Door", 0), 0);
    EXPECT_EQ(control->AllowSwitching("Body", "Door", 0), -1);
    EXPECT_EQ(control->AllowSwitching("Body", "Door", 2), -1);
    EXPECT_EQ(control->switchingDisallowed.count("Door"), 1u);
    EXPECT_EQ(control->AllowSwitching("Body", "Door", 1), 0);
    EXPECT_EQ(control->AllowSwitching("Body", "Door", 1), -1);
    EXPECT_EQ(control->AllowSwitching("Body", "Door", -1), -1);
    EXPECT_TRUE(control->switchingDisallowed.empty());
    EXPECT_EQ(control->AllowSwitching("Body", nullptr, 0), -1);
    EXPECT_EQ(control->AllowSwitching("Body", "", 0), -1);
    EXPECT_TRUE(host.Messages().Lines().empty());
}

TEST_F(TestControlTest, AllowSwitchingChecksTheBusFirst) {
    struct Case {
        const char* bus;
        const char* node;
        const char* message;
    };
    for (const Case& c : {Case{nullptr, nullptr, "Error: AllowSwitching needs bus name!"},
                          Case{nullptr, "Door", "Error: AllowSwitching needs bus name!"},
                          Case{"Nowhere", nullptr, "Error: Bus interface not found!"},
                          Case{"Nowhere", "", "Error: Bus interface not found!"},
                          Case{"Nowhere", "Door", "Error: Bus interface not found!"}}) {
        host.Messages().Clear();
        EXPECT_EQ(control->AllowSwitching(c.bus, c.node, 0), -1);
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message});
    }
    EXPECT_EQ(busRegistry.count("Nowhere"), 0u);
}

TEST_F(TestControlTest, PermissionByNameWaitsForTheNodeAndIsLostWithTheRegistry) {
    EXPECT_EQ(control->AllowSwitching("Body", "Mirror", 0), 0);
    VNMNodeLayerApi* mirror = CreateNodeLayer(AddNmNode("Mirror", "Body", 4));
    ASSERT_EQ(mirror->InitMeasurement(), 0);
    EXPECT_EQ(control->RequestNetwork("Body", nullptr), 2);
    EXPECT_EQ(mirror->protocol->GetState(), kBusSleep);
    mirror->EndMeasurement();

    // The bus objects go with the registry; any object of the class serves the service.
    ClearBusRegistry();
    TeskNLSIf_KavrelControl_Impl standalone;
    host.Messages().Clear();
    EXPECT_EQ(standalone.AllowSwitching("Body", "Mirror", 0), -1);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Error: Bus interface not found!"});
    EXPECT_TRUE(GetBusControl(host.FindNode("Door"))->switchingDisallowed.empty());
    EXPECT_EQ(standalone.AllowSwitching("Body", "Mirror", 0), 0);
}

TEST_F(TestControlTest, TwoRegisteredNodesOfOneNameAreBothCounted) {
    // A second protocol registered under the same host node stands for a second node of
    // that name on the bus.
    VNMNodeLayerApi* door = nodeLayers[0];
    NmNodeConfig config = door->protocol->GetConfig();
    VKavrelProtocol* twin = CreateProtocol(door, config);
    ASSERT_NE(twin, nullptr);
    ASSERT_EQ(twin->CreateSupervisors(), 0);
    RegisterNode(door->node, twin);
    EXPECT_EQ(control->RequestNetwork("Body", "Door"), 2);
    EXPECT_EQ(twin->GetState(), kRepeatMessage);
    UnregisterNode(door->node, twin);
    twin->ReleaseSupervisors();
    delete twin;
}

}  // namespace
