// kavrel-sim as a user meets it: exit codes, the one-line answer to every kind of bad
// input (naming the file and line), the summary, the outputs, --until and --quiet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/command.h"

namespace kavrel::e2e {
namespace {

using namespace test_commands;

namespace fs = std::filesystem;

const std::string kSim = KAVREL_SIM_EXE;
const std::string kModule = KAVREL_MODULE;
const std::string kDatabase = KAVREL_EXAMPLES_DIR "/body.dbc";

// A small scenario that holds: Gateway starts the network and everything sleeps again.
const std::string kGood =
    "end: 20s\n"
    "buses:\n"
    "  - {name: body, database: '" +
    kDatabase +
    "', nm_nodes: [Gateway, BodyCtrl]}\n"
    "nodes:\n"
    "  Gateway: {il: {events: [{at: 2s, active: false}]}}\n"
    "  BodyCtrl: {il: {events: [{at: 2s, active: false}]}}\n"
    "expect:\n"
    "  - {state: repeat-message, node: Gateway, at: 1s}\n"
    "  - {all_asleep: true}\n";

class KavrelSimCli : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("kavrel_cli_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& text) const {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string Out() const { return (dir_ / "out").string(); }
    CommandResult Sim(std::vector<std::string> args) const {
        args.insert(args.begin(), kSim);
        return RunCommand(args);
    }

    fs::path dir_;
};

struct BadInput {
    const char* name;
    std::map<std::string, std::string> files;  // written into the test directory
    std::vector<std::string> args;             // "{dir}" stands for that directory
    std::string message;                       // expected within the one line on stderr
};

std::string Header(const std::string& extra = "") {
    return "end: 30s\nbuses:\n  - {name: body, database: '" + kDatabase + "'}\n" + extra;
}

std::vector<BadInput> BadInputs() {
    const std::string dbHeader = "VERSION \"\"\nBU_: A B\n";
    return {
        {"missing scenario file", {}, {"{dir}/none.yaml"}, "none.yaml: cannot open file"},
        {"YAML syntax error",
         {{"s.yaml", "end: 30s\nbuses: [\n  {name: body\n"}},
         {"{dir}/s.yaml"},
         "s.yaml:4: YAML syntax error"},
        {"unknown node",
         {{"s.yaml", Header("nodes:\n  Nobody: {}\n")}},
         {"{dir}/s.yaml"},
         "s.yaml:5: nodes.Nobody: unknown node 'Nobody'"},
        {"negative time",
         {{"s.yaml",
           Header("nodes:\n  Gateway:\n    actions: [{at: -1s, call: Nm_NetworkRequest}]\n")}},
         {"{dir}/s.yaml"},
         "s.yaml:6: nodes.Gateway.actions[0].at: negative time -1s"},
        {"Nm_ function that does not exist",
         {{"s.yaml", Header("nodes:\n  Gateway:\n    actions: [{at: 1s, call: Nm_Sleep}]\n")}},
         {"{dir}/s.yaml"},
         "s.yaml:6: nodes.Gateway.actions[0].call: unknown script function 'Nm_Sleep'"},
        {"time after the end",
         {{"s.yaml", Header("expect:\n  - {state: bus-sleep, node: Gateway, at: 31s}\n")}},
         {"{dir}/s.yaml"},
         "s.yaml:5: expect[0].at"},
        {"missing database",
         {{"s.yaml", "end: 30s\nbuses:\n  - {name: body, database: nothere.dbc}\n"}},
         {"{dir}/s.yaml"},
         "s.yaml:3: buses[0].database: database '{dir}/nothere.dbc': cannot open file"},
        {"database syntax error",
         {{"bad.dbc", dbHeader + "BO_ 12 M: 8 A\n SG_ S : 0|8@1+ (1,0) [0|1 \"\" B\n"},
          {"s.yaml", "end: 30s\nbuses:\n  - {name: body, database: bad.dbc}\n"}},
         {"{dir}/s.yaml"},
         "bad.dbc:4: expected ']'"},
        {"malformed line of a replayed log",
         {{"rec.log", "(0.001000) body 501#0100\n(0.002000) body 502#02 00\n"},
          {"s.yaml", Header("inject:\n  - {replay: rec.log, at: 1s}\n")}},
         {"{dir}/s.yaml"},
         "{dir}/rec.log:2: expected a candump line"},
        {"CAN FD line of a replayed log",
         {{"rec.log", "(0.001000) body 501#0100\n(0.002000) body 502##10011\n"},
          {"s.yaml", Header("inject:\n  - {replay: rec.log, at: 1s}\n")}},
         {"{dir}/s.yaml"},
         "{dir}/rec.log:2: CAN FD frame '502##10011'"},
        {"node on two buses",
         {{"s.yaml", Header("  - {name: other, database: '" + kDatabase + "'}\n")}},
         {"{dir}/s.yaml"},
         "s.yaml:4: buses[1]: node Gateway runs NM on buses body and other"},
        {"module not found",
         {{"s.yaml", kGood}},
         {"{dir}/s.yaml", "--module", "{dir}/libnothing.so"},
         "module library " + std::string("{dir}") + "/libnothing.so not found"},
        {"module that is not a library",
         {{"s.yaml", kGood}},
         {"{dir}/s.yaml", "--module", "{dir}/s.yaml"},
         "cannot load {dir}/s.yaml"},
        {"output directory is a file",
         {{"s.yaml", kGood}},
         {"{dir}/s.yaml", "--out", "{dir}/s.yaml"},
         "cannot create the output directory {dir}/s.yaml"},
        {"unknown option", {{"s.yaml", kGood}}, {"{dir}/s.yaml", "--fast"}, "--fast"},
        {"no scenario", {}, {}, "SCENARIO is required"},
        {"--until without unit",
         {{"s.yaml", kGood}},
         {"{dir}/s.yaml", "--until", "5"},
         "--until: missing unit"},
        {"--until negative",
         {{"s.yaml", kGood}},
         {"{dir}/s.yaml", "--until", "-5s"},
         "--until: negative time -5s"},
    };
}

std::string Expand(std::string text, const std::string& dir) {
    for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) {
        text.replace(at, 5, dir);
    }
    return text;
}

TEST_F(KavrelSimCli, BadInputGetsOneClearLineAndExitCode2) {
    for (const BadInput& c : BadInputs()) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const auto& [name, text] : c.files) {
            Write(name, text);
        }
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(Expand(arg, dir_.string()));
        }
        if (std::find(args.begin(), args.end(), "--out") == args.end()) {
            args.push_back("--out");
            args.push_back(Out());
        }
        const CommandResult run = Sim(args);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("kavrel-sim: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(Expand(c.message, dir_.string())), std::string::npos) << lines[0];
        EXPECT_EQ(run.out, "");
        // Nothing is written for a run that cannot start.
        EXPECT_FALSE(fs::exists(Out()));
    }
}

// A database with nodes and messages and not one NM attribute.
const std::string kPlainDbc =
    "VERSION \"\"\nBU_: Front Rear Dash\nBO_ 256 FrontStatus: 2 Front\n"
    "BO_ 257 RearStatus: 2 Rear\n";

std::string PlainScenario(const std::string& nm, const std::string& rest = "") {
    return "end: 20s\nbuses:\n  - name: cabin\n    database: plain.dbc\n" + nm +
           "nodes:\n  Front: {il: {events: [{at: 2s, active: false}]}}\n" + rest;
}

// What the module would refuse is refused before the run: one line per problem naming the
// bus, the node(s) and the attribute, exit code 2, and nothing written.
TEST_F(KavrelSimCli, NmConfigurationProblemsGetOneLineEachAndNoOutput) {
    struct Case {
        const char* name;
        std::string scenario;
        std::vector<std::string> lines;  // each expected within its line on stderr, in order
    };
    const std::vector<Case> cases = {
        {"no NM attribute and no nm section",
         PlainScenario(""),
         {"s.yaml:3: bus cabin, nodes Front, Rear, Dash: no NmAsrBaseAddress; give the network "
          "attribute NmAsrBaseAddress in {dir}/plain.dbc or buses[0].nm.base_address",
          "bus cabin, nodes Front, Rear, Dash: no NmAsrMessageCount",
          "bus cabin, node Front: no NmAsrNodeIdentifier",
          "bus cabin, node Rear: no NmAsrNodeIdentifier",
          "bus cabin, node Dash: no NmAsrNodeIdentifier"}},
        {"node identifiers missing for two nodes",
         PlainScenario("    nm: {base_address: 0x600, message_count: 8, node_ids: {Front: 1}}\n"),
         {"s.yaml:3: bus cabin, node Rear: no NmAsrNodeIdentifier; give the node attribute "
          "NmAsrNodeIdentifier in {dir}/plain.dbc or buses[0].nm.node_ids.Rear (or node_ids: "
          "auto) in the scenario",
          "s.yaml:3: bus cabin, node Dash: no NmAsrNodeIdentifier"}},
        {"base address that leaves the 11-bit range",
         PlainScenario("    nm: {base_address: 2047, message_count: 4, node_ids: auto}\n"),
         {"s.yaml:5: bus cabin, nodes Front, Rear, Dash: NM identifiers 0x7FF to 0x802"}},
        {"identifier outside the message count, and twice",
         PlainScenario("    nm: {base_address: 0x600, message_count: 2, node_ids: {Front: 0, "
                       "Rear: 2, Dash: 0}}\n"),
         {"bus cabin, node Rear: NmAsrNodeIdentifier 2 is not below NmAsrMessageCount 2",
          "bus cabin, nodes Front and Dash: both have NmAsrNodeIdentifier 0"}},
        {"out-of-range value in the scenario",
         PlainScenario("    nm: {base_address: 0x600, message_count: 0, node_ids: auto}\n"),
         {"s.yaml:5: buses[0].nm.message_count: 0 is out of range 1 to 512"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Write("plain.dbc", kPlainDbc);
        const CommandResult run = Sim({Write("s.yaml", c.scenario), "--out", Out()});
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        const std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), c.lines.size()) << run.err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind("kavrel-sim: ", 0), 0u) << lines[i];
            EXPECT_NE(lines[i].find(Expand(c.lines[i], dir_.string())), std::string::npos)
                << lines[i];
        }
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(Out()));
    }
}

// The same database runs NM from the scenario alone, and the summary says where each
// value came from.
TEST_F(KavrelSimCli, ADatabaseWithoutNmAttributesRunsFromTheScenario) {
    Write("plain.dbc", kPlainDbc);
    const CommandResult run =
        Sim({Write("s.yaml",
                   PlainScenario("    nm: {base_address: 0x600, message_count: 8, node_ids: auto, "
                                 "cycle_time: 500ms}\n",
                                 "expect:\n  - {frames: 0x600, from: 0s, to: 2s, min: 3}\n"
                                 "  - {state: bus-sleep, node: Front, at: 19s}\n")),
             "--out", Out()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const char* text :
         {"NM            cabin: base address 0x600 (scenario), message count 8 (scenario),",
          "node identifiers (scenario, auto)", "cycle time 500 ms (scenario)",
          "cycle offsets (computed)"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("timeout time 2000 ms (built-in)"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

// Example 07 replays a recording of example 01; the file must stay what example 01 writes.
TEST_F(KavrelSimCli, TheRecordingThatExample07ReplaysIsExample01s) {
    const CommandResult run = Sim({KAVREL_EXAMPLES_DIR "/01-startup-shutdown.yaml", "--until", "2s",
                                   "--quiet", "--out", Out()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(dir_ / "out" / "candump.log"),
              read(KAVREL_EXAMPLES_DIR "/recordings/body-startup.log"));
}

TEST_F(KavrelSimCli, AGoodRunWritesAllFiveOutputsAndSaysWhereTheTimelineIs) {
    const CommandResult run = Sim({Write("s.yaml", kGood), "--out", Out()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const char* file :
         {"messages.txt", "candump.log", "trace.pcap", "events.jsonl", "timeline.svg"}) {
        EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / file)) << file;
    }
    EXPECT_GT(fs::file_size(dir_ / "out" / "candump.log"), 0u);
    EXPECT_NE(run.out.find("Timeline      " + Out() + "/timeline.svg"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Expectations  2 passed, 0 failed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Final states  Gateway bus-sleep, BodyCtrl bus-sleep"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Bus           body: 500 kbit/s, "), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST_F(KavrelSimCli, AFailedExpectationGivesExitCode1AndNamesItsLine) {
    const std::string scenario =
        Write("s.yaml", kGood + "  - {state: normal-operation, node: BodyCtrl, at: 19s}\n");
    const CommandResult run = Sim({scenario, "--out", Out()});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Expectations  2 passed, 1 failed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FAIL  line 10: BodyCtrl is normal-operation at 19s (was bus-sleep)"),
              std::string::npos)
        << run.out;

    const CommandResult quiet = Sim({scenario, "--out", Out(), "--quiet"});
    EXPECT_EQ(quiet.exitCode, 1);
    EXPECT_EQ(
        Lines(quiet.out),
        std::vector<std::string>{scenario + ":10: expectation failed: BodyCtrl is normal-operation "
                                            "at 19s (was bus-sleep)"});
    EXPECT_EQ(quiet.err, "");
}

TEST_F(KavrelSimCli, UntilStopsEarlyAndSkipsWhatLiesAfterIt) {
    const CommandResult run = Sim({Write("s.yaml", kGood), "--out", Out(), "--until", "1500ms"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Run           1.5s simulated"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("1 passed, 0 failed, 1 skipped"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("skip  line 9: every node is bus-sleep at the end"), std::string::npos)
        << run.out;
}

TEST_F(KavrelSimCli, HelpDescribesTheCommandAndExitsWith0) {
    const CommandResult run = Sim({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* text : {"SCENARIO", "--out", "--module", "--until", "--quiet", "Exit codes"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace kavrel::e2e
