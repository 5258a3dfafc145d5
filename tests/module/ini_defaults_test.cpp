// The nine process-wide defaults from Kavrel.INI: built-in values, the PDU layout check
// and its message, and the path of the file beside the library.
#include <gtest/gtest.h>

#include <string>

#include "module/ini_defaults.h"
#include "nodelayer/nm_process_defaults.h"
#include "sim/simhost/sim_host.h"
#include "tests/platform/temp_directory.h"

namespace {

struct Layout {
    int length, nid, cbv, userDataStart;
};

void ExpectLayout(const NmPduLayout& layout, Layout expected) {
    EXPECT_EQ(layout.length, expected.length);
    EXPECT_EQ(layout.nidPosition, expected.nid);
    EXPECT_EQ(layout.cbvPosition, expected.cbv);
    EXPECT_EQ(layout.userDataStart, expected.userDataStart);
}

const char kLayoutMessage[] =
    "Kavrel: NM message settings in the INI file are not consistent, using default!";

class IniDefaultsTest : public ::testing::Test {
  protected:
    IniDefaultsTest() { NmDefaults() = NmProcessDefaults{}; }

    void Read(const std::string& content) {
        ReadIniDefaultsFromFile(&host.Service(), dir.Write("Kavrel.INI", content).c_str());
    }

    TempDirectory dir;
    kavrel::sim::SimHost host;
};

TEST_F(IniDefaultsTest, WithoutFileAllNineTakeTheirBuiltInValues) {
    ReadIniDefaultsFromFile(&host.Service(), (dir.Path() / "Kavrel.INI").string().c_str());
    const NmProcessDefaults& d = NmDefaults();
    EXPECT_EQ(d.cycleTime, 640u);
    EXPECT_EQ(d.timeoutTime, 2000u);
    EXPECT_EQ(d.waitBusSleepTime, 1500u);
    EXPECT_EQ(d.remoteSleepIndTime, 1350u);
    EXPECT_EQ(d.repeatMessageTime, 3200u);
    EXPECT_FALSE(d.busLoadReductionEnabled);
    EXPECT_FALSE(d.immediateRestartEnabled);
    ExpectLayout(d.pduLayout, {8, 0, 1, 2});
    EXPECT_EQ(d.ilSleepTime, 4000u);
    EXPECT_TRUE(host.Messages().Lines().empty());
}

TEST_F(IniDefaultsTest, EveryDefaultCanBeChangedByTheFile) {
    Read(
        "[TIMER]\n"
        "CANNM_MSG_CYCLE_TIME=100\n"
        "NM_TIMEOUT_TIME=200\n"
        "NM_WAIT_BUS_SLEEP_TIME=300\n"
        "NM_REMOTE_SLEEP_IND_TIME=400\n"
        "NM_REPEAT_MESSAGE_TIME=500\n"
        "T_SLEEPTIME=600\n"
        "[FEATURES]\n"
        "NM_BUS_LOAD_REDUCTION_ENABLED=2\n"
        "NM_IMMEDIATE_RESTART_ENABLED=1\n"
        "NM_PDU_LENGTH=7\n"
        "NM_PDU_NID_POSITION=1\n"
        "NM_PDU_CBV_POSITION=0\n");
    const NmProcessDefaults& d = NmDefaults();
    EXPECT_EQ(d.cycleTime, 100u);
    EXPECT_EQ(d.timeoutTime, 200u);
    EXPECT_EQ(d.waitBusSleepTime, 300u);
    EXPECT_EQ(d.remoteSleepIndTime, 400u);
    EXPECT_EQ(d.repeatMessageTime, 500u);
    EXPECT_TRUE(d.busLoadReductionEnabled);
    EXPECT_TRUE(d.immediateRestartEnabled);
    ExpectLayout(d.pduLayout, {7, 1, 0, 2});
    EXPECT_EQ(d.ilSleepTime, 600u);
}

TEST_F(IniDefaultsTest, KeysInTheWrongSectionAreNotFound) {
    Read(
        "[FEATURES]\nCANNM_MSG_CYCLE_TIME=100\nT_SLEEPTIME=1\n"
        "[TIMER]\nNM_BUS_LOAD_REDUCTION_ENABLED=1\nNM_PDU_LENGTH=4\n");
    EXPECT_EQ(NmDefaults().cycleTime, 640u);
    EXPECT_EQ(NmDefaults().ilSleepTime, 4000u);
    EXPECT_FALSE(NmDefaults().busLoadReductionEnabled);
    ExpectLayout(NmDefaults().pduLayout, {8, 0, 1, 2});
}

TEST_F(IniDefaultsTest, EachReadReplacesAllNineAndAKeyGoneGivesItsBuiltInValue) {
    Read("[TIMER]\nNM_TIMEOUT_TIME=9\n[FEATURES]\nNM_IMMEDIATE_RESTART_ENABLED=1\n");
    EXPECT_EQ(NmDefaults().timeoutTime, 9u);
    Read("[TIMER]\nCANNM_MSG_CYCLE_TIME=50\n");
    EXPECT_EQ(NmDefaults().timeoutTime, 2000u);
    EXPECT_EQ(NmDefaults().cycleTime, 50u);
    EXPECT_FALSE(NmDefaults().immediateRestartEnabled);
}

TEST_F(IniDefaultsTest, MalformedFileFallsBackWithoutMessage) {
    Read(
        "\x01\x02 garbage\n[TIMER\nNM_TIMEOUT_TIME=abc\n[TIMER]\nNM_TIMEOUT_TIME=abc\n"
        "CANNM_MSG_CYCLE_TIME=99999999999999999999\n[FEATURES]\nNM_PDU_LENGTH=\n");
    EXPECT_EQ(NmDefaults().timeoutTime, 0u);
    EXPECT_EQ(NmDefaults().cycleTime, 1661992959u);
    ExpectLayout(NmDefaults().pduLayout, {8, 0, 1, 2});
    EXPECT_TRUE(host.Messages().Lines().empty());
}

struct LayoutCase {
    const char* features;
    Layout expected;
    bool message;
};

class IniLayoutTest : public IniDefaultsTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(IniLayoutTest, BuildsTheValidatedLayout) {
    const LayoutCase& c = GetParam();
    Read(std::string("[TIMER]\nNM_TIMEOUT_TIME=1234\n[FEATURES]\n") + c.features);
    ExpectLayout(NmDefaults().pduLayout, c.expected);
    EXPECT_EQ(host.Messages().Count(kLayoutMessage), c.message ? 1u : 0u) << c.features;
    EXPECT_EQ(host.Messages().Lines().size(), c.message ? 1u : 0u);
    // A rejected layout leaves the other defaults as read.
    EXPECT_EQ(NmDefaults().timeoutTime, 1234u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniLayoutTest,
    ::testing::Values(
        LayoutCase{
            "NM_PDU_LENGTH=6\nNM_PDU_NID_POSITION=0\nNM_PDU_CBV_POSITION=1\n", {6, 0, 1, 2}, false},
        LayoutCase{"NM_PDU_LENGTH=12\n", {8, 0, 1, 2}, false},
        LayoutCase{"NM_PDU_NID_POSITION=3\nNM_PDU_CBV_POSITION=3\n", {8, 0, 1, 2}, true},
        LayoutCase{"NM_PDU_NID_POSITION=8\nNM_PDU_CBV_POSITION=8\n", {8, 8, 8, 0}, false},
        LayoutCase{"NM_PDU_LENGTH=264\n", {8, 0, 1, 2}, false},
        LayoutCase{"NM_PDU_NID_POSITION=3\nNM_PDU_CBV_POSITION=0\n", {8, 3, 0, 4}, false},
        LayoutCase{"NM_PDU_NID_POSITION=259\nNM_PDU_CBV_POSITION=3\n", {8, 0, 1, 2}, true}));

struct PathCase {
    const char* library;
    const char* expected;
};

class IniPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(IniPathTest, ReplacesFileNameAndExtension) {
    char path[kMaxModulePath];
    ASSERT_TRUE(BuildIniPath(GetParam().library, path, sizeof(path)));
    EXPECT_STREQ(path, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniPathTest,
                         ::testing::Values(PathCase{"/opt/can/libkavrel.so", "/opt/can/Kavrel.INI"},
                                           PathCase{"/opt/v1.2/lib", "/opt/v1.2/Kavrel.INI"},
                                           PathCase{"/opt/x/a.b.c", "/opt/x/Kavrel.INI"},
                                           PathCase{"/opt/x/", "/opt/x/Kavrel.INI"},
                                           PathCase{"libkavrel.so", "Kavrel.INI"},
#if defined(_WIN32)
                                           PathCase{"C:\\Tools\\Kavrel.dll",
                                                    "C:\\Tools\\Kavrel.INI"},
                                           PathCase{"C:Kavrel.dll", "C:Kavrel.INI"},
#endif
                                           PathCase{"/", "/Kavrel.INI"}));

TEST(IniPath, RefusesAResultThatDoesNotFit) {
    const std::string directory(249, 'd');
    char path[kMaxModulePath];
    // 249 + "/" + "Kavrel.INI" is 260 characters: one too many for the 260-byte buffer.
    EXPECT_FALSE(BuildIniPath((directory + "/k.so").c_str(), path, sizeof(path)));
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(BuildIniPath((directory.substr(1) + "/k.so").c_str(), path, sizeof(path)));
    EXPECT_EQ(std::string(path).size(), 259u);
    EXPECT_FALSE(BuildIniPath(nullptr, path, sizeof(path)));
}

}  // namespace
