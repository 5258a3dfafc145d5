// The built libkavrel.so as a host loads it: its exports, its own path and the INI file
// beside it, and a several-node measurement switched through the test-control service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/tesk_nl_service.h"
#include "sim/simhost/dynamic_library.h"
#include "sim/simhost/measurement_driver.h"
#include "sim/simhost/sim_host.h"
#include "tests/platform/temp_directory.h"

namespace {

using kavrel::sim::ScriptCallArg;
using kavrel::sim::SimTime;

// A copy of the built library in a directory of its own, so that an INI file can sit
// beside it.
class LibraryCopy {
  public:
    LibraryCopy() : path_((dir_.Path() / "libkavrel.so").string()) {
        std::filesystem::copy_file(KAVREL_LIBRARY_PATH, path_);
    }
    const std::string& Path() const { return path_; }
    void WriteIni(const std::string& content) const { dir_.Write("Kavrel.INI", content); }
    std::filesystem::path IniPath() const { return dir_.Path() / "Kavrel.INI"; }

  private:
    TempDirectory dir_;
    std::string path_;
};

TEST(Library, ExportsTheEntryPointsTablesAndScriptFunctionsOnly) {
    std::string error;
    auto library = kavrel::sim::DynamicLibrary::Open(KAVREL_LIBRARY_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    for (const char* name :
         {"TeskSetService", "TeskRequiredVersion", "TeskGetModuleApi", "TeskReleaseModuleApi",
          "mirlDllGetTable", "mirlDllGetTable2", "mirlDllGetTable3", "_Z11NM_ReqNetOnv",
          "_Z13NM_GetDLLInfoj", "_Z14NM_GetNodeNamePcj", "_Z14NM_SetUserDataPhj"}) {
        EXPECT_NE(library->Symbol(name), nullptr) << name;
    }
    for (const char* name :
         {"_Z10GetNodePtrv", "libraryHandle", "hostService", "moduleInstance", "busRegistry",
          "_Z16ClearBusRegistryv", "_Z15CreateProtocolP18VKavrelEnvironmentRK12NmNodeConfig"}) {
        EXPECT_EQ(library->Symbol(name), nullptr) << name;
    }
}

class LoadedLibraryTest : public ::testing::Test {
  protected:
    void Load() {
        std::string error;
        ASSERT_TRUE(driver.Load(copy.Path(), &error)) << error;
    }

    LibraryCopy copy;
    kavrel::sim::SimHost host;
    kavrel::sim::MeasurementDriver driver{host};
};

TEST_F(LoadedLibraryTest, KnowsItsOwnFullPath) {
    Load();
    char file[1024];
    char version[64];
    driver.Module()->GetModuleFileAndVersion(file, sizeof(file), version, sizeof(version));
    EXPECT_EQ(std::string(file), copy.Path());
    EXPECT_STREQ(version, "Kavrel (Version 2.1.2)");
    EXPECT_EQ(driver.VersionText(), "Kavrel (Version 2.1.2)");
    EXPECT_EQ(driver.RequiredMajor(), 1);
    EXPECT_EQ(driver.RequiredMinor(), 11);
}

TEST_F(LoadedLibraryTest, ReadsTheIniFileBesideItAtEveryMeasurementInit) {
    host.Attributes().SetNetworkAttribute("Body", "NmAsrBaseAddress", 0x400);
    host.Attributes().SetNetworkAttribute("Body", "NmAsrMessageCount", 32);
    host.Attributes().SetNodeAttribute("Body", "Door", "NmAsrNodeIdentifier", 1);
    kavrel::sim::SimNode& door = host.AddNode("Door", "Body", {false, true});
    copy.WriteIni("[TIMER]\nNM_REMOTE_SLEEP_IND_TIME=777\n[FEATURES]\nNM_PDU_NID_POSITION=1\n");
    Load();
    ASSERT_EQ(driver.CreateNodeLayers(), 0);

    const ScriptCallArg selector[] = {ScriptCallArg::Scalar(32)};
    driver.BeginMeasurement();
    EXPECT_EQ(driver.CallScriptFunction(door, "Nm_GetDLLInfo", selector).value, 777);
    EXPECT_TRUE(host.Messages().Contains(
        "Kavrel: NM message settings in the INI file are not consistent, using default!"));
    driver.EndMeasurement();

    copy.WriteIni("");
    host.Messages().Clear();
    driver.BeginMeasurement();
    EXPECT_EQ(driver.CallScriptFunction(door, "Nm_GetDLLInfo", selector).value, 1350);
    EXPECT_TRUE(host.Messages().Lines().empty());
    driver.EndMeasurement();
}

// A Kavrel.INI that is a FIFO used to block the measurement start until a writer came, and
// one that links to /dev/zero never ended. Both read as no file: the built-in values apply.
TEST_F(LoadedLibraryTest, AnIniFileThatIsNoRegularFileReadsAsNone) {
    host.Attributes().SetNetworkAttribute("Body", "NmAsrBaseAddress", 0x400);
    host.Attributes().SetNetworkAttribute("Body", "NmAsrMessageCount", 32);
    host.Attributes().SetNodeAttribute("Body", "Door", "NmAsrNodeIdentifier", 1);
    kavrel::sim::SimNode& door = host.AddNode("Door", "Body", {false, true});
    Load();
    ASSERT_EQ(driver.CreateNodeLayers(), 0);
    const ScriptCallArg selector[] = {ScriptCallArg::Scalar(32)};
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        std::filesystem::remove(copy.IniPath());
        if (fifo) {
            ASSERT_EQ(::mkfifo(copy.IniPath().c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/zero", copy.IniPath());
        }
        ::alarm(30);  // a reader that blocks or spins ends the test program
        driver.BeginMeasurement();
        ::alarm(0);
        EXPECT_EQ(driver.CallScriptFunction(door, "Nm_GetDLLInfo", selector).value, 1350);
        EXPECT_TRUE(host.Messages().Lines().empty());
        driver.EndMeasurement();
    }
}

// Counts NM frames by identifier.
class FrameCounter final : public kavrel::sim::CanFrameListener {
  public:
    void OnFrame(const kavrel::sim::CanFrameEvent& event) override { counts[event.frame.id]++; }
    std::map<std::uint32_t, int> counts;
};

TEST_F(LoadedLibraryTest, SeveralNodesSwitchedByBusNameThroughTheTestControlService) {
    for (auto [bus, base] : {std::pair{"Body", 0x400}, std::pair{"Chassis", 0x500}}) {
        host.Attributes().SetNetworkAttribute(bus, "NmAsrBaseAddress", base);
        host.Attributes().SetNetworkAttribute(bus, "NmAsrMessageCount", 16);
    }
    const std::vector<std::tuple<const char*, const char*, int>> nodes = {
        {"Door", "Body", 1}, {"Seat", "Body", 2}, {"Mirror", "Body", 3}, {"Brake", "Chassis", 4}};
    for (auto [name, bus, id] : nodes) {
        host.Attributes().SetNodeAttribute(bus, name, "NmAsrNodeIdentifier", id);
        host.AddNode(name, bus, {false, true});
    }
    FrameCounter body;
    FrameCounter chassis;
    host.FindBus("Body")->AddListener(&body);
    host.FindBus("Chassis")->AddListener(&chassis);
    Load();
    ASSERT_EQ(driver.CreateNodeLayers(), 0);
    EXPECT_EQ(driver.NodeLayers()[0].shortInfo, "Kavrel(1)");
    EXPECT_EQ(driver.NodeLayers()[0].longInfo, "Kavrel (V2.1.2, ID=401)");

    const kavrel::sim::MeasurementResult begin = driver.BeginMeasurement();
    for (const auto& r : begin.init) {
        EXPECT_EQ(r.result, 0) << r.node;
    }
    for (const auto& r : begin.registerServices) {
        EXPECT_EQ(r.result, 0) << r.node;
    }
    // Another host component finds the service of the Body bus by name.
    kavrel::sim::SimNode& door = *host.FindNode("Door");
    TeskNLService* service = nullptr;
    ASSERT_EQ(host.Service().GetNLService("Kavrel_TestControl", 1, &service, &door, nullptr), 0);
    auto* control = dynamic_cast<TeskNLSIf_KavrelControl*>(service);
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->GetInterfaceName(), "TeskNLSIf_KavrelControl");

    auto state = [&](const char* node) {
        return driver.CallScriptFunction(*host.FindNode(node), "Nm_GetState", {}).value;
    };
    EXPECT_EQ(control->RequestNetwork("Body", nullptr), 3);
    driver.Run(SimTime::S(1));
    for (std::uint32_t id : {0x401u, 0x402u, 0x403u}) {
        EXPECT_GE(body.counts[id], 1) << std::hex << id;
    }
    EXPECT_TRUE(chassis.counts.empty());
    EXPECT_EQ(state("Door"), 5);
    EXPECT_EQ(state("Brake"), 1);

    // Seat is exempt: it keeps the network up, the others only release.
    EXPECT_EQ(control->AllowSwitching("Body", "Seat", 0), 0);
    EXPECT_EQ(control->ReleaseNetwork("Body", nullptr), 2);
    driver.Run(SimTime::S(10));
    EXPECT_EQ(state("Door"), 3);
    EXPECT_EQ(state("Seat"), 4);

    EXPECT_EQ(control->AllowSwitching("Body", "Seat", 1), 0);
    EXPECT_EQ(control->ReleaseNetwork(nullptr, "Seat"), 1);
    driver.Run(SimTime::S(20));
    for (const char* node : {"Door", "Seat", "Mirror", "Brake"}) {
        EXPECT_EQ(state(node), 1) << node;
    }
    EXPECT_TRUE(chassis.counts.empty());
    EXPECT_EQ(host.Service().ReleaseNLService(service, &door, nullptr), 0);
    driver.EndMeasurement();
    host.FindBus("Body")->RemoveListener(&body);
    host.FindBus("Chassis")->RemoveListener(&chassis);
    driver.Unload();
    EXPECT_EQ(host.LiveTimers(), 0u);
}

}  // namespace
