#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

// Two networks: Body (Gateway, Door simulated; Mirror only in the database) and Chassis
// (Brake).
class AttributeTest : public ::testing::Test {
  protected:
    AttributeTest() {
        AttributeStore& a = host.Attributes();
        a.SetNetworkAttribute("Body", "NmAsrBaseAddress", 0x400);
        a.SetNetworkAttribute("Body", "NmAsrMessageCount", 32);
        a.SetNetworkAttributeDefault("Body", "NmAsrCanMsgCycleTime", 640);
        a.SetNodeAttribute("Body", "Gateway", "NmAsrNodeIdentifier", 10);
        a.SetNodeAttribute("Body", "Door", "NmAsrNodeIdentifier", 5);
        a.SetNodeAttribute("Body", "Mirror", "NmAsrNodeIdentifier", 7);
        a.SetNodeAttributeDefault("Body", "NmAsrCanMsgReducedTime", 300);
        a.SetNetworkAttribute("Chassis", "NmAsrBaseAddress", 0x500);
        a.SetNodeAttribute("Chassis", "Brake", "NmAsrNodeIdentifier", 3);
        host.AddNode("Gateway", "Body");
        host.AddNode("Door", "Body");
        host.AddNode("Brake", "Chassis");
    }
    SimHost host;
};

struct Case {
    const char* asker;  // node asked, or nullptr for the service
    std::int32_t kind;
    const char* object;
    const char* attribute;
    std::int32_t result;
    double value;
};

TEST_F(AttributeTest, ResolvesNetworkAndNodeAttributes) {
    const Case cases[] = {
        // A node answers kind 151 from its own network, whatever the object name.
        {"Gateway", 151, "", "NmAsrBaseAddress", 0, 0x400},
        {"Gateway", 151, "Gateway", "NmAsrMessageCount", 0, 32},
        {"Brake", 151, "Gateway", "NmAsrBaseAddress", 0, 0x500},
        {"Door", 151, "", "NmAsrCanMsgCycleTime", 0, 640},  // network default
        {"Brake", 151, "", "NmAsrMessageCount", 1, 0},      // absent
        // Kind 152: the named node within the asker's network.
        {"Gateway", 152, "Gateway", "NmAsrNodeIdentifier", 0, 10},
        {"Gateway", 152, "Door", "NmAsrNodeIdentifier", 0, 5},
        {"Gateway", 152, "Mirror", "NmAsrNodeIdentifier", 0, 7},
        {"Gateway", 152, "Brake", "NmAsrNodeIdentifier", 1, 0},   // other network
        {"Door", 152, "Door", "NmAsrCanMsgReducedTime", 0, 300},  // node default
        {"Door", 152, "Nobody", "NmAsrCanMsgReducedTime", 1, 0},  // defaults need the node
        {"Gateway", 152, "Gateway", "Missing", 1, 0},
        {"Gateway", 153, "Gateway", "NmAsrNodeIdentifier", 2, 0},
        // The service resolves by name: the node's network, a network, or the first one.
        {nullptr, 152, "Brake", "NmAsrNodeIdentifier", 0, 3},
        {nullptr, 152, "Mirror", "NmAsrNodeIdentifier", 0, 7},
        {nullptr, 152, "Nobody", "NmAsrNodeIdentifier", 1, 0},
        {nullptr, 151, "Brake", "NmAsrBaseAddress", 0, 0x500},
        {nullptr, 151, "Mirror", "NmAsrBaseAddress", 0, 0x400},
        {nullptr, 151, "Chassis", "NmAsrBaseAddress", 0, 0x500},
        {nullptr, 151, "", "NmAsrBaseAddress", 0, 0x400},
        {nullptr, 151, "Nobody", "NmAsrBaseAddress", 0, 0x400},
        {nullptr, 150, "Brake", "NmAsrBaseAddress", 2, 0},
    };
    for (const Case& c : cases) {
        double value = -1;
        std::int32_t result;
        if (c.asker != nullptr) {
            result = host.FindNode(c.asker)->GetAttribute(&value, c.kind, c.object, c.attribute);
        } else {
            result = host.Service().GetAttribute(&value, c.kind, c.object, c.attribute, 0);
        }
        const std::string what = std::string(c.asker ? c.asker : "service") + " " +
                                 std::to_string(c.kind) + " " + c.object + " " + c.attribute;
        EXPECT_EQ(result, c.result) << what;
        EXPECT_EQ(value, c.result == 0 ? c.value : -1) << what;  // untouched on failure
    }
}

TEST_F(AttributeTest, ValuesKeepTheirFractionAndRemovalMakesThemAbsent) {
    host.Attributes().SetNodeAttribute("Body", "Door", "NmAsrCanMsgCycleOffset", 2.9);
    double value = 0;
    SimNode& door = *host.FindNode("Door");
    ASSERT_EQ(door.GetAttribute(&value, 152, "Door", "NmAsrCanMsgCycleOffset"), 0);
    EXPECT_EQ(value, 2.9);
    host.Attributes().RemoveNodeAttribute("Body", "Door", "NmAsrCanMsgCycleOffset");
    EXPECT_EQ(door.GetAttribute(&value, 152, "Door", "NmAsrCanMsgCycleOffset"), 1);
    host.Attributes().RemoveNetworkAttribute("Body", "NmAsrBaseAddress");
    EXPECT_EQ(door.GetAttribute(&value, 151, "", "NmAsrBaseAddress"), 1);
    EXPECT_EQ(door.GetAttribute(nullptr, 151, "", "NmAsrMessageCount"), 2);
}

}  // namespace
}  // namespace kavrel::sim
