// The entry points and the module object's operations: texts and their cuts, node
// information, creation and release of node layers with the host version rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "tests/module/module_fixture.h"

namespace {

constexpr char kVersion[] = "Kavrel (Version 2.1.2)";

using ModuleApiTest = ModuleFixture;

TEST_F(ModuleApiTest, EntryPointsKeepServiceAndModule) {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    TeskRequiredVersion(&major, &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 11);
    TeskRequiredVersion(nullptr, nullptr);

    ASSERT_NE(module, nullptr);
    EXPECT_EQ(hostService, &host.Service());
    EXPECT_EQ(moduleInstance, module);
    EXPECT_EQ(nodeConfigSource, module);
    EXPECT_EQ(module->service, &host.Service());
    EXPECT_EQ(module->Init(), 0);
}

TEST_F(ModuleApiTest, ReleaseClearsTheModuleInstanceAndTheNodesSource) {
    TeskReleaseModuleApi(module);
    EXPECT_EQ(moduleInstance, nullptr);
    EXPECT_EQ(nodeConfigSource, nullptr);
    module = dynamic_cast<VNMModuleApi*>(TeskGetModuleApi(0, 0));
    EXPECT_EQ(moduleInstance, module);
    EXPECT_EQ(nodeConfigSource, module);
}

TEST_F(ModuleApiTest, VersionTextIsCutToTheBuffer) {
    char buffer[40];
    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(module->GetVersionText(buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, kVersion);
    // Copied as strncpy does: the rest of the buffer is zero.
    EXPECT_EQ(buffer[sizeof(buffer) - 1], '\0');

    std::memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(module->GetVersionText(buffer, 10), 0);
    EXPECT_STREQ(buffer, "Kavrel (V");
    EXPECT_EQ(buffer[10], 'x');

    for (std::int32_t size : {0, -1}) {
        buffer[0] = 'x';
        EXPECT_EQ(module->GetVersionText(buffer, size), 0);
        EXPECT_EQ(buffer[0], 'x');
    }
    EXPECT_EQ(module->GetVersionText(nullptr, 10), 0);
}

TEST_F(ModuleApiTest, ModuleFileAndVersionFillsWhatIsGiven) {
    char version[8];
    EXPECT_EQ(module->GetModuleFileAndVersion(nullptr, 100, version, sizeof(version)), 0);
    EXPECT_STREQ(version, "Kavrel ");

    // Linked into the test program, the library file is the program itself.
    char file[512];
    char fullVersion[64];
    EXPECT_EQ(module->GetModuleFileAndVersion(file, sizeof(file), fullVersion, sizeof(fullVersion)),
              0);
    EXPECT_STREQ(fullVersion, kVersion);
#if defined(_WIN32)
    EXPECT_NE(std::string(file).find(".exe"), std::string::npos) << file;
#else
    EXPECT_EQ(std::string(file), std::filesystem::read_symlink("/proc/self/exe").string());
#endif
}

TEST_F(ModuleApiTest, NodeInfoShowsNodeIdAndCanIdInHex) {
    DefineNetwork("Body", 0x400, 32);
    AddNmNode("Door", "Body", 10);
    char shortText[32];
    char longText[64];
    EXPECT_EQ(module->GetNodeInfo("Door", shortText, sizeof(shortText), longText, sizeof(longText)),
              0);
    EXPECT_STREQ(shortText, "Kavrel(A)");
    EXPECT_STREQ(longText, "Kavrel (V2.1.2, ID=40A)");

    EXPECT_EQ(module->GetNodeInfo("Door", shortText, 5, longText, 12), 0);
    EXPECT_STREQ(shortText, "Kavr");
    EXPECT_STREQ(longText, "Kavrel (V2.");
    EXPECT_TRUE(host.Messages().Lines().empty());
}

TEST_F(ModuleApiTest, NodeInfoOfAnUndefinedNodeWritesTheMessage) {
    host.Attributes().AddNetwork("Body");
    char shortText[32];
    char longText[64];
    EXPECT_EQ(module->GetNodeInfo("Door", shortText, sizeof(shortText), longText, sizeof(longText)),
              0);
    EXPECT_STREQ(shortText, "??");
    EXPECT_STREQ(longText, "Node not defined");
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{
                  "Kavrel: Attribute definitions missing! Measurement cannot be started."});
}

TEST_F(ModuleApiTest, NodeInfoWithoutUsableBuffersWritesNothing) {
    DefineNetwork("Body");
    AddNmNode("Door", "Body", 10);
    char shortText[4] = {'x', 'x', 'x', 'x'};
    char longText[4] = {'y', 'y', 'y', 'y'};
    for (std::int32_t size : {0, -5}) {
        EXPECT_EQ(module->GetNodeInfo("Door", shortText, size, longText, size), 0);
        EXPECT_EQ(shortText[0], 'x');
        EXPECT_EQ(longText[0], 'y');
    }
    EXPECT_EQ(module->GetNodeInfo("Door", nullptr, 10, nullptr, 10), 0);
    EXPECT_EQ(module->GetNodeInfo(nullptr, shortText, 4, longText, 4), 0);
    EXPECT_STREQ(shortText, "??");
}

struct VersionCase {
    std::int32_t major;
    std::int32_t minor;
    bool registered;
};

class CreateObjectVersionTest : public ModuleFixture,
                                public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CreateObjectVersionTest, RegistersTheNodeLayerOnlyFromHostVersion1_14) {
    host.Options().versionMajor = GetParam().major;
    host.Options().versionMinor = GetParam().minor;
    kavrel::sim::SimNode& node = host.AddNode("Door", "Body");
    VNMNodeLayerApi* layer = CreateNodeLayer(node);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->service, &host.Service());
    EXPECT_EQ(layer->node, &node);
    EXPECT_NE(layer->can, nullptr);
    const auto& apis = host.NlServices().Apis();
    if (GetParam().registered) {
        ASSERT_EQ(apis.size(), 1u);
        EXPECT_EQ(apis[0].api, static_cast<TeskNLServiceApi*>(layer));
        EXPECT_EQ(apis[0].node, &node);
    } else {
        EXPECT_TRUE(apis.empty());
    }
}

// The host refuses registrations below 1.14 itself, so 1.13 alone could not tell a call
// from none; 2.0 (which the host would accept) shows that none is made.
INSTANTIATE_TEST_SUITE_P(Cases, CreateObjectVersionTest,
                         ::testing::Values(VersionCase{1, 13, false}, VersionCase{1, 14, true},
                                           VersionCase{1, 20, true}, VersionCase{2, 0, false},
                                           VersionCase{0, 99, false}));

TEST_F(ModuleApiTest, CreateObjectWithoutBusInterfaceFailsWithItsMessage) {
    host.Options().failGetBusInterface = true;
    kavrel::sim::SimNode& node = host.AddNode("Door", "Body");
    TeskNodeLayerApi* layer = nullptr;
    EXPECT_EQ(module->CreateObject(&layer, &node, 0, 0), 2);
    EXPECT_EQ(layer, nullptr);
    ASSERT_EQ(host.Messages().Lines().size(), 1u);
    EXPECT_EQ(host.Messages().Lines()[0].text, "Could not get BusInterface!");
    EXPECT_TRUE(host.Messages().Lines()[0].error);
}

TEST_F(ModuleApiTest, NodeOnAnotherKindOfBusGetsNoCanInterfaceAndTheBusGoesBack) {
    host.Options().busInterfaceNotCan = true;
    kavrel::sim::SimNode& node = host.AddNode("Door", "Body");
    VNMNodeLayerApi* layer = CreateNodeLayer(node);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->can, nullptr);
    EXPECT_EQ(host.OtherBusesOut(), 0);
}

TEST_F(ModuleApiTest, ReleaseObjectGivesBackTimerAndBus) {
    kavrel::sim::SimNode& node = host.AddNode("Door", "Body");
    TeskNodeLayerApi* layer = nullptr;
    ASSERT_EQ(module->CreateObject(&layer, &node, 0, 0), 0);
    EXPECT_EQ(node.BusInterfacesOut(), 1);
    EXPECT_EQ(host.LiveTimers(), 1u);
    host.NlServices().RemoveEntriesOf(dynamic_cast<TeskNLServiceApi*>(layer));
    EXPECT_EQ(module->ReleaseObject(layer), 0);
    EXPECT_EQ(node.BusInterfacesOut(), 0);
    EXPECT_EQ(host.LiveTimers(), 0u);
    EXPECT_EQ(module->ReleaseObject(nullptr), 0);
}

TEST_F(ModuleApiTest, EndMeasurementEmptiesTheBusRegistry) {
    kavrel::sim::SimNode& node = host.AddNode("Door", "Body");
    GetBusControl(&node);
    ASSERT_EQ(busRegistry.size(), 1u);
    EXPECT_EQ(module->InitMeasurement(), 0);
    EXPECT_EQ(module->EndMeasurement(), 0);
    EXPECT_TRUE(busRegistry.empty());
}

}  // namespace
