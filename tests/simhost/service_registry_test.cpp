/*
 * Exercises the registry through which node layers publish, look up and withdraw services, calling
 * the host's TeskService interface and checking the outcome in host.NlServices(). The fixture sets
 * up nodes on two buses, API stubs whose addresses serve as the identity of a node layer, and one
 * control service object per bus. Registrations and acquisitions are matched by object, node and
 * API together, so the tests vary one of these at a time. GoogleTest builds a new fixture for each
 * test, so no entry carries over between them.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "recorders.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

// Both fixture instances report the same name and version, so only the bus they are registered
// under tells them apart. The default version 1 satisfies a request for 1 and fails one for 2.
class ControlService final : public TeskNLService {
  public:
    explicit ControlService(std::int32_t version = 1) : version_(version) {}
    const char* GetServiceName() override { return "Kavrel_TestControl"; }
    const char* GetServiceVersion() override { return "test"; }
    const char* GetInterfaceName() override { return "TeskNLSIf_KavrelControl"; }
    std::int32_t GetInterfaceVersion() override { return version_; }

  private:
    std::int32_t version_;
};

// Its callbacks do nothing and report 0; the tests need only a distinct address for each node
// layer.
class ApiStub final : public TeskNLServiceApi {
  public:
    std::int32_t RegisterServices() override { return 0; }
    std::int32_t AcquireServices() override { return 0; }
    std::int32_t ReleaseServices() override { return 0; }
    std::int32_t UnregisterServices() override { return 0; }
    std::int32_t IgnoredCallA(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t IgnoredCallB(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t IgnoredCallC(std::int32_t) override { return 0; }
};

class ServiceRegistryTest : public ::testing::Test {
  protected:
    // Must stay the first member: service and the node references below are initialised from it,
    // in declaration order.
    SimHost host;
    TeskService& service = host.Service();
    SimNode& gateway = host.AddNode("Gateway", "Body");
    SimNode& door = host.AddNode("Door", "Body");
    SimNode& brake = host.AddNode("Brake", "Chassis");
    // Has no interaction layer, which makes it the node on which the built-in service cannot be
    // obtained.
    SimNode& bare = host.AddNode("Bare", "Body", NodeOptions{.withIl = false});
    ApiStub apiGateway, apiDoor, apiBrake;
    ControlService body, chassis;
};

TEST_F(ServiceRegistryTest, ServiceApisAreKeptOnceInRegistrationOrder) {
    EXPECT_EQ(service.RegisterNLServiceApi(&apiGateway, &gateway), 0);
    EXPECT_EQ(service.RegisterNLServiceApi(&apiDoor, &door), 0);
    // Repeating the same pair reports success but adds nothing, so three successful calls leave
    // two entries.
    EXPECT_EQ(service.RegisterNLServiceApi(&apiGateway, &gateway), 0);
    EXPECT_NE(service.RegisterNLServiceApi(nullptr, &gateway), 0);
    ASSERT_EQ(host.NlServices().Apis().size(), 2u);
    EXPECT_EQ(host.NlServices().Apis()[0].api, &apiGateway);
    EXPECT_EQ(host.NlServices().Apis()[1].node, &door);
}

TEST_F(ServiceRegistryTest, OlderHostsOfferNoRegistration) {
    // The version is read at the time of the call, so changing it after the nodes exist still
    // takes effect.
    host.Options().versionMinor = 13;
    EXPECT_NE(service.RegisterNLServiceApi(&apiGateway, &gateway), 0);
    EXPECT_NE(service.RegisterNLService(0, &body, &gateway, &apiGateway), 0);
    EXPECT_TRUE(host.NlServices().Apis().empty());
    // Version 2.0 is accepted although its minor number is below the refused 13, so the major
    // number has to be compared first.
    host.Options().versionMajor = 2;
    host.Options().versionMinor = 0;
    EXPECT_EQ(service.RegisterNLServiceApi(&apiGateway, &gateway), 0);
}

TEST_F(ServiceRegistryTest, RegisteredServicesAreFoundByNameAndBus) {
    // Every node of a bus registers its bus's object under its own node.
    ASSERT_EQ(service.RegisterNLService(0, &body, &gateway, &apiGateway), 0);
    // The same object under another node and API counts as a second registration, not as a repeat.
    ASSERT_EQ(service.RegisterNLService(0, &body, &door, &apiDoor), 0);
    ASSERT_EQ(service.RegisterNLService(0, &chassis, &brake, &apiBrake), 0);
    EXPECT_EQ(host.NlServices().Find("Kavrel_TestControl", "Chassis"), &chassis);
    EXPECT_EQ(host.NlServices().Find("Kavrel_TestControl", "Body"), &body);
    // Without a bus name the lookup gives body, which was registered before chassis.
    EXPECT_EQ(host.NlServices().Find("Kavrel_TestControl"), &body);
    // A bus without a registration gives null; there is no fallback to another bus's object.
    EXPECT_EQ(host.NlServices().Find("Kavrel_TestControl", "Powertrain"), nullptr);
    // Names are compared with regard to case.
    EXPECT_EQ(host.NlServices().Find("kavrel_testcontrol"), nullptr);

    // Another node layer obtains it through GetNLService: its own bus's first.
    TeskNLService* got = nullptr;
    ApiStub requester;
    // Both objects match by name and version, and body was registered first, but brake is on
    // Chassis, so chassis wins.
    EXPECT_EQ(service.GetNLService("Kavrel_TestControl", 1, &got, &brake, &requester), 0);
    EXPECT_EQ(got, &chassis);
    // Both objects report version 1. got still holds chassis here, so the null check below proves
    // that a failed call clears it.
    EXPECT_NE(service.GetNLService("Kavrel_TestControl", 2, &got, &brake, &requester), 0);
    EXPECT_EQ(got, nullptr);
    // The refused request has left no acquisition behind.
    EXPECT_EQ(host.NlServices().Acquisitions().size(), 1u);
    EXPECT_EQ(service.ReleaseNLService(&chassis, &brake, &requester), 0);
    // The first release removed the acquisition, so there is nothing left to match.
    EXPECT_NE(service.ReleaseNLService(&chassis, &brake, &requester), 0);

    // Withdrawal is per registration.
    EXPECT_EQ(service.UnregisterNLService(&body, &gateway, &apiGateway), 0);
    EXPECT_NE(service.UnregisterNLService(&body, &gateway, &apiGateway), 0);
    EXPECT_EQ(host.NlServices().Find("Kavrel_TestControl", "Body"), &body);  // Door's stays
    EXPECT_EQ(service.UnregisterNLService(&body, &door, &apiDoor), 0);
    // The object disappears from the bus only with its last registration.
    EXPECT_EQ(host.NlServices().Find("Kavrel_TestControl", "Body"), nullptr);
}

TEST_F(ServiceRegistryTest, InteractionLayerServiceIsTheNodesOwnVersionOne) {
    TeskNLService* got = nullptr;
    // Nothing was registered in this test: the service comes from the node's own interaction
    // layer.
    EXPECT_EQ(service.GetNLService("ILControlAndEventService", 1, &got, &gateway, &apiGateway), 0);
    EXPECT_EQ(got, gateway.Il());
    // The returned base pointer must lead to the full interaction layer interface, since its users
    // cast it down.
    EXPECT_NE(dynamic_cast<TeskNLSIfIL*>(got), nullptr);
    EXPECT_STREQ(got->GetServiceName(), "ILControlAndEventService");
    EXPECT_EQ(got->GetInterfaceVersion(), 1);

    TeskNLService* none = nullptr;
    // One refusal each for a wrong version, a node without an interaction layer and no node at
    // all.
    EXPECT_NE(service.GetNLService("ILControlAndEventService", 2, &none, &door, &apiDoor), 0);
    EXPECT_NE(service.GetNLService("ILControlAndEventService", 1, &none, &bare, &apiDoor), 0);
    EXPECT_NE(service.GetNLService("ILControlAndEventService", 1, &none, nullptr, &apiDoor), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(service.ReleaseNLService(got, &gateway, &apiGateway), 0);
    EXPECT_TRUE(host.NlServices().Acquisitions().empty());
}

TEST_F(ServiceRegistryTest, InjectedFailureCodeIsReturnedForEveryService) {
    // The set value comes back unchanged as the return code, even for a service that the gateway
    // does have.
    host.Options().getNlServiceFailure = -17;
    TeskNLService* got = nullptr;
    EXPECT_EQ(service.GetNLService("ILControlAndEventService", 1, &got, &gateway, &apiGateway),
              -17);
    EXPECT_EQ(got, nullptr);
    EXPECT_TRUE(host.NlServices().Acquisitions().empty());
}

TEST_F(ServiceRegistryTest, RemovingANodeLayersEntriesReportsWhatItLeftBehind) {
    // Leaves three entries under apiGateway: an API, a service and an acquisition.
    service.RegisterNLServiceApi(&apiGateway, &gateway);
    service.RegisterNLService(0, &body, &gateway, &apiGateway);
    TeskNLService* il = nullptr;
    service.GetNLService("ILControlAndEventService", 1, &il, &gateway, &apiGateway);
    // All three lists end up empty but the result is 2, so one of the three entries is removed
    // without being counted.
    EXPECT_EQ(host.NlServices().RemoveEntriesOf(&apiGateway), 2u);
    EXPECT_TRUE(host.NlServices().Apis().empty());
    EXPECT_TRUE(host.NlServices().Services().empty());
    EXPECT_TRUE(host.NlServices().Acquisitions().empty());
}

}  // namespace
}  // namespace kavrel::sim
