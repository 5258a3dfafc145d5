// The process-wide bus registry: one control object per bus name, exact byte-wise names,
// registrations by protocol instance, and its lifetime until ClearBusRegistry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/simhost/sim_host.h"
#include "testcontrol/bus_registry.h"

namespace {

class BusRegistryTest : public ::testing::Test {
  protected:
    BusRegistryTest() { ClearBusRegistry(); }
    ~BusRegistryTest() override { ClearBusRegistry(); }

    // Distinct protocol addresses; the registry only keys by them and never calls them.
    VKavrelProtocol* Protocol(int i) { return reinterpret_cast<VKavrelProtocol*>(&slots[i]); }

    std::vector<std::string> BusNames() const {
        std::vector<std::string> names;
        for (const auto& [name, control] : busRegistry) {
            names.push_back(name);
        }
        return names;
    }

    kavrel::sim::SimHost host;
    int slots[4] = {};
};

TEST_F(BusRegistryTest, NodesOfOneBusShareOneControlObject) {
    kavrel::sim::SimNode& door = host.AddNode("Door", "Body");
    kavrel::sim::SimNode& seat = host.AddNode("Seat", "Body");
    TeskNLSIf_KavrelControl_Impl* control = GetBusControl(&door);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetBusControl(&seat), control);
    RegisterNode(&door, Protocol(0));
    RegisterNode(&seat, Protocol(1));
    EXPECT_EQ(busRegistry.size(), 1u);
    EXPECT_EQ(control->registeredNodes.size(), 2u);
    EXPECT_EQ(control->registeredNodes.Find(Protocol(0)), &door);
}

TEST_F(BusRegistryTest, NamesAreExactUnsignedBytesShorterFirst) {
    for (const char* bus : {"body", "Body ", "\xC3\xA9t\xC3\xA9", "Body", "z", ""}) {
        GetBusControl(&host.AddNode(std::string("N") + bus, bus));
    }
    EXPECT_EQ(BusNames(),
              (std::vector<std::string>{"", "Body", "Body ", "body", "z", "\xC3\xA9t\xC3\xA9"}));
}

TEST_F(BusRegistryTest, RegisteringAProtocolAgainKeepsTheLastNode) {
    kavrel::sim::SimNode& door = host.AddNode("Door", "Body");
    kavrel::sim::SimNode& seat = host.AddNode("Seat", "Body");
    RegisterNode(&door, Protocol(0));
    RegisterNode(&seat, Protocol(0));
    const auto& nodes = GetBusControl(&door)->registeredNodes;
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes.Find(Protocol(0)), &seat);
}

// Switching visits the nodes in this order, so it must not depend on protocol addresses.
TEST_F(BusRegistryTest, NodesStayInRegistrationOrder) {
    kavrel::sim::SimNode& door = host.AddNode("Door", "Body");
    kavrel::sim::SimNode& seat = host.AddNode("Seat", "Body");
    kavrel::sim::SimNode& roof = host.AddNode("Roof", "Body");
    RegisterNode(&roof, Protocol(3));
    RegisterNode(&door, Protocol(0));
    RegisterNode(&seat, Protocol(2));
    RegisterNode(&door, Protocol(3));  // a known protocol keeps its place
    UnregisterNode(&door, Protocol(0));
    RegisterNode(&door, Protocol(1));  // registered anew: last
    using Entry = RegisteredNodes::Entry;
    EXPECT_EQ(
        GetBusControl(&door)->registeredNodes.Entries(),
        (std::vector<Entry>{{Protocol(3), &door}, {Protocol(2), &seat}, {Protocol(1), &door}}));
}

TEST_F(BusRegistryTest, NullProtocolMakesTheEntryButStoresNothing) {
    kavrel::sim::SimNode& door = host.AddNode("Door", "Body");
    RegisterNode(&door, nullptr);
    ASSERT_EQ(busRegistry.size(), 1u);
    EXPECT_TRUE(busRegistry.begin()->second.registeredNodes.empty());
    UnregisterNode(&door, nullptr);
    EXPECT_EQ(busRegistry.size(), 1u);
}

TEST_F(BusRegistryTest, UnregisteringAnUnknownNodeOnlyMakesItsBusEntry) {
    kavrel::sim::SimNode& door = host.AddNode("Door", "Body");
    kavrel::sim::SimNode& brake = host.AddNode("Brake", "Chassis");
    RegisterNode(&door, Protocol(0));
    UnregisterNode(&brake, Protocol(1));
    UnregisterNode(&door, Protocol(2));
    EXPECT_EQ(BusNames(), (std::vector<std::string>{"Body", "Chassis"}));
    EXPECT_EQ(GetBusControl(&door)->registeredNodes.size(), 1u);
    EXPECT_TRUE(GetBusControl(&brake)->registeredNodes.empty());
}

TEST_F(BusRegistryTest, EntryOutlivesItsLastNodeUntilCleared) {
    kavrel::sim::SimNode& door = host.AddNode("Door", "Body");
    RegisterNode(&door, Protocol(0));
    TeskNLSIf_KavrelControl_Impl* control = GetBusControl(&door);
    control->switchingDisallowed.insert("Door");
    UnregisterNode(&door, Protocol(0));
    EXPECT_EQ(GetBusControl(&door), control);
    EXPECT_TRUE(control->registeredNodes.empty());
    EXPECT_EQ(control->switchingDisallowed.count("Door"), 1u);

    ClearBusRegistry();
    EXPECT_TRUE(busRegistry.empty());
    TeskNLSIf_KavrelControl_Impl* fresh = GetBusControl(&door);
    EXPECT_TRUE(fresh->switchingDisallowed.empty());
    EXPECT_TRUE(fresh->registeredNodes.empty());
}

TEST_F(BusRegistryTest, ControlAddressesStayWhileOtherBusesComeAndGo) {
    kavrel::sim::SimNode& first = host.AddNode("N0", "Bus0");
    TeskNLSIf_KavrelControl_Impl* control = GetBusControl(&first);
    for (int i = 1; i < 200; ++i) {
        const std::string name = std::to_string(i);
        GetBusControl(&host.AddNode("N" + name, "Bus" + name));
    }
    EXPECT_EQ(GetBusControl(&first), control);
}

TEST_F(BusRegistryTest, BusNameOf99CharactersIsKeptWholeLongerOnesAreCut) {
    const std::string name99(99, 'b');
    kavrel::sim::SimNode& node99 = host.AddNode("A", name99);
    kavrel::sim::SimNode& node120 = host.AddNode("B", std::string(120, 'b'));
    EXPECT_EQ(ReadBusName(&node99), name99);
    EXPECT_EQ(ReadBusName(&node120), name99);
    EXPECT_EQ(GetBusControl(&node99), GetBusControl(&node120));
    EXPECT_EQ(ReadBusName(nullptr), "");
}

}  // namespace
