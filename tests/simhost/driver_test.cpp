#include "sim/simhost/measurement_driver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/simhost/function_table.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

std::vector<std::string> Texts(const SimHost& host) {
    std::vector<std::string> texts;
    for (const MessageLine& l : const_cast<SimHost&>(host).Messages().Lines()) {
        texts.push_back(l.text);
    }
    return texts;
}

class DriverTest : public ::testing::Test {
  protected:
    DriverTest() {
        host.AddNode("Gateway", "Body");
        host.AddNode("Door", "Body", NodeOptions{.withIl = false});
    }
    void Load() {
        std::string error;
        ASSERT_TRUE(driver.Load(KAVREL_FAKE_MODULE_PATH, &error)) << error;
    }
    SimHost host;
    MeasurementDriver driver{host};
};

TEST_F(DriverTest, LoadsTheModuleAndReadsItsFunctionTable) {
    Load();
    EXPECT_EQ(driver.RequiredMajor(), 1);
    EXPECT_EQ(driver.RequiredMinor(), 11);
    EXPECT_EQ(driver.VersionText(), "Fake module 1.0");
    const auto& functions = driver.Library()->Functions();
    ASSERT_EQ(functions.size(), 2u);
    const ScriptFunctionInfo& sum = functions[0];
    EXPECT_EQ(sum.name, "Fake_Sum");
    EXPECT_EQ(sum.group, "Fake");
    EXPECT_EQ(sum.description, "Sum of bytes plus bias");
    EXPECT_EQ(sum.returnType, 'L');
    ASSERT_EQ(sum.params.size(), 3u);
    EXPECT_EQ(sum.params[0].type, 'B');
    EXPECT_EQ(sum.params[0].arrayDepth, 1);
    EXPECT_EQ(sum.params[0].name, "data");
    EXPECT_EQ(sum.params[2].type, 'L');
    EXPECT_EQ(sum.params[2].name, "bias");
    EXPECT_EQ(functions[1].name, "Fake_NodeName");
    EXPECT_EQ(functions[1].returnType, 'V');
}

TEST_F(DriverTest, RunsTheLifecycleInOrder) {
    Load();
    EXPECT_EQ(driver.CreateNodeLayers(), 0);
    ASSERT_EQ(driver.NodeLayers().size(), 2u);
    EXPECT_EQ(driver.NodeLayers()[0].shortInfo, "fake(Gateway)");
    EXPECT_EQ(driver.NodeLayers()[1].longInfo, "Fake node Door");
    EXPECT_EQ(host.FindNode("Gateway")->NodeLayer(driver.Module()), driver.NodeLayers()[0].layer);
    EXPECT_EQ(driver.CreateNodeLayers(), 0);  // nothing new
    EXPECT_EQ(driver.NodeLayers().size(), 2u);

    const MeasurementResult result = driver.RunMeasurement(SimTime::Ms(100));
    EXPECT_FALSE(result.aborted);
    ASSERT_EQ(result.acquireServices.size(), 2u);
    EXPECT_EQ(result.acquireServices[0].result, 0);
    EXPECT_NE(result.acquireServices[1].result, 0);  // Door has no interaction layer
    driver.Unload();
    driver.Unload();

    const std::vector<std::string> expected = {
        "create Gateway",  "create Door",          "module init",       "register Gateway 0",
        "register Door 0", "acquire Gateway 0",    "acquire Door 1",    "init Gateway 0",
        "init Door 0",     "start Gateway 0",      "start Door 0",      "stop Gateway 0",
        "stop Door 0",     "end Gateway 0",        "end Door 0",        "release Gateway 0",
        "release Door 0",  "unregister Gateway 0", "unregister Door 0", "module end",
        "destroy Gateway", "destroy Door",         "module released"};
    EXPECT_EQ(Texts(host), expected);
    EXPECT_TRUE(host.NlServices().Apis().empty());
    EXPECT_TRUE(host.NlServices().Services().empty());
    EXPECT_TRUE(host.NlServices().Acquisitions().empty());
    EXPECT_EQ(host.FindNode("Gateway")->NodeLayer(nullptr), nullptr);
}

TEST_F(DriverTest, OlderHostsRegisterNoServices) {
    host.Options().versionMinor = 13;
    Load();
    driver.CreateNodeLayers();
    const MeasurementResult result = driver.RunMeasurement(SimTime::Ms(10));
    EXPECT_TRUE(result.registerServices.empty());
    EXPECT_TRUE(result.acquireServices.empty());
    for (const std::string& text : Texts(host)) {
        EXPECT_EQ(text.find("register"), std::string::npos) << text;
        EXPECT_EQ(text.find("acquire"), std::string::npos) << text;
    }
    EXPECT_EQ(result.init.size(), 2u);
}

TEST_F(DriverTest, RefusesModulesThatNeedANewerHostOrCannotBeLoaded) {
    host.Options().versionMinor = 10;
    std::string error;
    EXPECT_FALSE(driver.Load(KAVREL_FAKE_MODULE_PATH, &error));
    EXPECT_NE(error.find("needs host interface version 1.11"), std::string::npos) << error;
    EXPECT_FALSE(driver.Loaded());
    EXPECT_FALSE(driver.Load("/nonexistent/libnothing.so", &error));
    EXPECT_NE(error.find("/nonexistent/libnothing.so"), std::string::npos) << error;
}

TEST_F(DriverTest, CallsScriptFunctionsThroughTheTableAsTheGivenNode) {
    Load();
    driver.CreateNodeLayers();
    SimNode& spare = host.AddNode("Spare", "Body");  // no node layer of the module

    std::uint8_t bytes[3] = {1, 2, 3};
    const ScriptCallArg sumArgs[] = {ScriptCallArg::Array(bytes), ScriptCallArg::Scalar(3),
                                     ScriptCallArg::Signed(-10)};
    ScriptCallResult r = driver.CallScriptFunction(*host.FindNode("Gateway"), "Fake_Sum", sumArgs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, -4);
    r = driver.CallScriptFunction(spare, "Fake_Sum", sumArgs);
    EXPECT_EQ(r.value, -1000);

    char name[16] = {};
    const ScriptCallArg nameArgs[] = {ScriptCallArg::Array(name), ScriptCallArg::Scalar(16)};
    r = driver.CallScriptFunction(*host.FindNode("Door"), "Fake_NodeName", nameArgs);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, 0);
    EXPECT_STREQ(name, "Door");
    EXPECT_EQ(host.Context().CurrentNode(), nullptr);  // restored

    EXPECT_FALSE(driver.CallScriptFunction(spare, "Fake_Missing", {}).ok);
    const ScriptCallArg tooFew[] = {ScriptCallArg::Array(name)};
    EXPECT_FALSE(driver.CallScriptFunction(spare, "Fake_NodeName", tooFew).ok);
    const ScriptCallArg scalarForArray[] = {ScriptCallArg::Scalar(0), ScriptCallArg::Scalar(16)};
    r = driver.CallScriptFunction(spare, "Fake_NodeName", scalarForArray);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Fake_NodeName: argument 1 must be an array");
}

TEST_F(DriverTest, AbortDuringTheRunStopsItAndTheMeasurementStillEnds) {
    Load();
    driver.CreateNodeLayers();
    driver.BeginMeasurement();
    host.Events().Post(SimTime::Ms(5), [&] { host.Service().AbortMeasurement(); });
    driver.Run(SimTime::Ms(100));
    EXPECT_EQ(host.Now(), SimTime::Ms(5));
    EXPECT_TRUE(driver.MeasurementRunning());
    driver.EndMeasurement();
    EXPECT_EQ(Texts(host).back(), "module end");
    EXPECT_FALSE(host.Events().StopRequested());
}

// Third-form tables built by hand, to check the parser's refusals.
class TableBuilder {
  public:
    TableBuilder() : bytes_(8 * kFunctionRecord3Size, 0) {
        Record(0, "MDLL_VERSION", 2, 0x01, 0xABCD, "MDLL_EXP", {});
    }
    TableBuilder& Record(std::size_t index, const char* name, std::uintptr_t function, char ret,
                         std::uint32_t count, const char* types, std::vector<std::uint8_t> depths) {
        std::uint8_t* r = bytes_.data() + index * kFunctionRecord3Size;
        std::memset(r, 0, kFunctionRecord3Size);
        std::memcpy(r, name, std::strlen(name));
        for (std::size_t i = 0; i < kTableAddressSize; ++i) {
            r[50 + i] = static_cast<std::uint8_t>(function >> (8 * i));
        }
        std::uint8_t* p = r + 50 + 3 * kTableAddressSize;
        p[0] = static_cast<std::uint8_t>(ret);
        for (int i = 0; i < 4; ++i) {
            p[1 + i] = static_cast<std::uint8_t>(count >> (8 * i));
        }
        std::memcpy(p + 5, types, std::strlen(types));
        for (std::size_t i = 0; i < depths.size(); ++i) {
            p[15 + i] = depths[i];
        }
        return *this;
    }
    std::uint8_t* Byte(std::size_t index, std::size_t offset) {
        return bytes_.data() + index * kFunctionRecord3Size + offset;
    }
    const std::uint8_t* Data() const { return bytes_.data(); }

  private:
    std::vector<std::uint8_t> bytes_;
};

TEST(FunctionTableTest, RecordSizeFollowsTheAddressWidth) {
    EXPECT_EQ(kFunctionRecord3Size, sizeof(void*) == 4 ? 127u : 179u);
}

TEST(FunctionTableTest, ParsesRecordsUpToTheTerminator) {
    TableBuilder t;
    t.Record(1, "Nm_GetNodeState", 0x1234, 'L', 1, "D", {0});
    t.Record(2, "Nm_SetUserData", 0x5678, 'V', 2, "BD", {1, 0});
    std::string error;
    const auto functions = ParseFunctionTable3(t.Data(), &error);
    ASSERT_TRUE(functions) << error;
    ASSERT_EQ(functions->size(), 2u);
    EXPECT_EQ((*functions)[0].address, 0x1234u);
    EXPECT_EQ((*functions)[1].params[0].arrayDepth, 1);
    EXPECT_EQ((*functions)[1].params[1].type, 'D');
    EXPECT_EQ((*functions)[1].group, "");  // no address: empty text
}

TEST(FunctionTableTest, RefusesBrokenTables) {
    struct Case {
        const char* what;
        std::function<void(TableBuilder&)> breakIt;
        const char* error;
    };
    const Case cases[] = {
        {"header name", [](TableBuilder& t) { *t.Byte(0, 0) = 'X'; }, "MDLL_VERSION header"},
        {"header count", [](TableBuilder& t) { *t.Byte(0, 51 + 3 * kTableAddressSize) = 0; },
         "MDLL_VERSION header"},
        {"eleven parameters",
         [](TableBuilder& t) { t.Record(1, "F", 1, 'L', 11, "LLLLLLLLLL", {}); },
         "more than 10 parameters"},
        {"type letter", [](TableBuilder& t) { t.Record(1, "F", 1, 'L', 1, "Q", {0}); },
         "bad parameter 0"},
        {"depth", [](TableBuilder& t) { t.Record(1, "F", 1, 'L', 1, "B", {2}); },
         "bad parameter 0"},
        {"return type", [](TableBuilder& t) { t.Record(1, "F", 1, 'X', 0, "", {}); },
         "bad return type"},
        {"no address", [](TableBuilder& t) { t.Record(1, "F", 0, 'L', 0, "", {}); },
         "no function address"},
        {"unterminated name", [](TableBuilder& t) { std::memset(t.Byte(1, 0), 'A', 50); },
         "name without terminator"},
    };
    for (const Case& c : cases) {
        TableBuilder t;
        c.breakIt(t);
        std::string error;
        EXPECT_FALSE(ParseFunctionTable3(t.Data(), &error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    std::string error;
    EXPECT_FALSE(ParseFunctionTable3(nullptr, &error));
}

}  // namespace
}  // namespace kavrel::sim
