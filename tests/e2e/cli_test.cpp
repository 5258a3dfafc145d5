// kavrel-sim as a user meets it: exit codes, the one-line answer to every kind of bad
// input (naming the file and line), the summary, the outputs, --until and --quiet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/command.h"

namespace kavrel::e2e {
namespace {

using namespace test_commands;

namespace fs = std::filesystem;

// The three paths come from macros that the build has to define when it compiles this file, so the
// tests run the simulator and module of their own build tree.
const std::string kSim = KAVREL_SIM_EXE;
const std::string kModule = KAVREL_MODULE;
// KAVREL_EXAMPLES_DIR must expand to a string literal, because it is joined to "/body.dbc" by
// literal concatenation. This constant must also stay above kGood, which reads it during its own
// initialization; within one source file, globals are initialized from top to bottom.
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

// Gives each test a directory of its own that holds the scenario, its databases and logs, and
// normally the output directory "out". Tests write their inputs with Write, run the simulator
// through Sim or RunCommand, and then look at the exit code, both streams and the files left
// behind.
class KavrelSimCli : public testing::Test {
  protected:
    void SetUp() override {
        // The process id too: the same suite may run in several build trees at once.
        dir_ = fs::path(testing::TempDir()) /
               ("kavrel_cli_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        // A killed run can leave a directory behind, and process ids are reused, so old contents
        // are cleared first. Otherwise checks such as "no output directory was made" could fail on
        // leftovers.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the path of the file so that a call can stand directly in an argument list. A name
    // with a directory in it, such as "out/earlier.txt", needs that directory to exist already,
    // since none is made here.
    std::string Write(const std::string& name, const std::string& text) const {
        const fs::path path = dir_ / name;
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before its path reaches the simulator. Binary mode keeps the bytes
        // exactly as given.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Only names the directory and does not create it. Several tests check that it is absent after
    // a refused run, so making it here would break them.
    std::string Out() const { return (dir_ / "out").string(); }
    // Takes the arguments by value so that the program's own path can be put in front without
    // touching the caller's list. It sets no working directory, so callers pass the full paths
    // that Write and Out return.
    CommandResult Sim(std::vector<std::string> args) const {
        args.insert(args.begin(), kSim);
        return RunCommand(args);
    }

    fs::path dir_;
};

// One row of the catalogue of bad inputs. kavrel-sim runs in the test directory, so that
// paths may be relative; "{dir}" stands for that directory.
struct BadInput {
    // Shown through SCOPED_TRACE when a check fails, so it should tell the row apart from the
    // others.
    const char* name;
    std::map<std::string, std::string> files;  // written into the test directory
    // Expand replaces the directory marker in each argument before the run. The program's path is
    // not part of the list; the test puts it in front.
    std::vector<std::string> args;             // --out out is added unless given
    int exitCode;
    // The directory marker is replaced here too, before the comparison. The three dots are cut off
    // and what precedes them is compared as a prefix, which suits lines whose tail comes from the
    // system or lists alternatives.
    std::string firstLine;   // of standard error, exactly; ending in "..." the line's beginning
    bool outExists = false;  // out/ exists beforehand, with one file that must stay as it was
};

std::string Header(const std::string& extra = "") {
    return "end: 30s\nbuses:\n  - {name: body, database: '" + kDatabase + "'}\n" + extra;
}

std::vector<BadInput> BadInputs() {
    const std::string dbHeader = "VERSION \"\"\nBU_: A B\n";
    // Two buses, the second with a name too long for its capture file trace-NAME.pcap (the
    // per-bus pcap output, asked for), which is opened after messages.txt, candump.log and
    // trace-body.pcap.
    const std::string longName(300, 'b');
    // The pcap output is what makes the long bus name matter: its file name holds the bus name,
    // giving 6 + 300 + 5 = 311 characters, beyond the 255 that common Linux file systems allow.
    // The default pcapng output goes to a single trace.pcapng, so these rows would not fail with
    // it.
    const char* const kWithPcap = "messages,candump,pcap,jsonl,timeline";
    // Each bus gets a different NM node. With the same node on both, the run would be refused for
    // that reason, as in the row "node on two buses", and would not get as far as opening the
    // outputs.
    const std::string longBus = "end: 2s\nbuses:\n  - {name: body, database: '" + kDatabase +
                                "', nm_nodes: [Gateway]}\n  - {name: " + longName +
                                ", database: '" + kDatabase + "', nm_nodes: [BodyCtrl]}\n";
    // Shared by the two rows that write to the default directory "out". The row with the deeper
    // directory spells out its own line because the path in it differs.
    const std::string longBusLine =
        "kavrel-sim: out/trace-" + longName + ".pcap: cannot create file: File name too long";
    // Each row fills the fields of BadInput in order, and outExists stays false unless given. Line
    // numbers in the messages count the lines of the text in the same row, so changing that text
    // means recounting them. The value 2562047h is about 9.22e18 ns, just under the largest signed
    // 64-bit number; it would still fit, so those rows show that the 10000h limit is what refuses
    // it.
    return {
        {"missing scenario file",
         {},
         {"none.yaml"},
         2,
         "kavrel-sim: none.yaml: cannot open file: No such file or directory"},
        {"YAML syntax error",
         {{"s.yaml", "end: 30s\nbuses: [\n  {name: body\n"}},
         {"s.yaml"},
         2,
         "kavrel-sim: s.yaml:4: YAML syntax error: end of map flow not found"},
        {"unknown node",
         {{"s.yaml", Header("nodes:\n  Nobody: {}\n")}},
         {"s.yaml"},
         2,
         "kavrel-sim: s.yaml:5: nodes.Nobody: unknown node 'Nobody'..."},
        {"negative time",
         {{"s.yaml",
           Header("nodes:\n  Gateway:\n    actions: [{at: -1s, call: Nm_NetworkRequest}]\n")}},
         {"s.yaml"},
         2,
         "kavrel-sim: s.yaml:6: nodes.Gateway.actions[0].at: negative time -1s"},
        {"Nm_ function that does not exist",
         {{"s.yaml", Header("nodes:\n  Gateway:\n    actions: [{at: 1s, call: Nm_Sleep}]\n")}},
         {"s.yaml"},
         2,
         "kavrel-sim: s.yaml:6: nodes.Gateway.actions[0].call: unknown script function "
         "'Nm_Sleep'..."},
        {"time after the end",
         {{"s.yaml", Header("expect:\n  - {state: bus-sleep, node: Gateway, at: 31s}\n")}},
         {"s.yaml"},
         2,
         "kavrel-sim: s.yaml:5: expect[0].at: 31s is after the end time 30s"},
        {"end time near the 64-bit limit",
         {{"s.yaml", "end: 2562047h\nbuses:\n  - {name: body, database: '" + kDatabase + "'}\n"}},
         {"s.yaml"},
         2,
         "kavrel-sim: s.yaml:1: end: the end time must be at most 10000h"},
        {"missing database",
         {{"s.yaml", "end: 30s\nbuses:\n  - {name: body, database: nothere.dbc}\n"}},
         {"s.yaml"},
         2,
         "kavrel-sim: s.yaml:3: buses[0].database: database 'nothere.dbc': cannot open file: No "
         "such file or directory"},
        {"database syntax error in what the run reads",
         {{"bad.dbc", dbHeader + "BA_DEF_ \"NmAsrMessageCount\" INT 1 512;\n"
                                 "BA_ \"NmAsrMessageCount\" 16 x;\n"},
          {"s.yaml", "end: 30s\nbuses:\n  - {name: body, database: bad.dbc}\n"}},
         {"s.yaml"},
         2,
         "kavrel-sim: bad.dbc:4: expected ';' after attribute value, found 'x'; the run reads "
         "attribute 'NmAsrMessageCount'"},
        {"malformed line of a replayed log",
         {{"rec.log", "(0.001000) body 501#0100\n(0.002000) body 502#02 00\n"},
          {"s.yaml", Header("inject:\n  - {replay: rec.log, at: 1s}\n")}},
         {"s.yaml"},
         2,
         "kavrel-sim: rec.log:2: expected a candump line such as '(1.000000) can0 "
         "123#11223344', found '(0.002000) body 502#02 00'"},
        {"CAN FD line of a replayed log",
         {{"rec.log", "(0.001000) body 501#0100\n(0.002000) body 502##10011\n"},
          {"s.yaml", Header("inject:\n  - {replay: rec.log, at: 1s}\n")}},
         {"s.yaml"},
         2,
         "kavrel-sim: rec.log:2: CAN FD frame '502##10011': the simulated bus carries classical "
         "CAN frames only"},
        {"replayed log that is a directory",
         {{"s.yaml", Header("inject:\n  - {replay: ., at: 1s}\n")}},
         {"s.yaml"},
         2,
         "kavrel-sim: s.yaml:5: inject[0].replay: log '.': is a directory, not a file"},
        {"NM node identifier missing",
         {{"s.yaml",
           "end: 10s\nbuses:\n  - {name: body, database: plain.dbc, nm: "
           "{base_address: 0x500, message_count: 8}}\n"},
          {"plain.dbc", "BU_: Gateway\n"}},
         {"s.yaml"},
         2,
         "kavrel-sim: s.yaml:3: bus body, node Gateway: no NmAsrNodeIdentifier; give the node "
         "attribute NmAsrNodeIdentifier in plain.dbc or buses[0].nm.node_ids.Gateway (or "
         "node_ids: auto) in the scenario"},
        {"node on two buses",
         {{"s.yaml", Header("  - {name: other, database: '" + kDatabase + "'}\n")}},
         {"s.yaml"},
         2,
         "kavrel-sim: s.yaml:4: buses[1]: node Gateway runs NM on buses body and other..."},
        {"module not found",
         {{"s.yaml", kGood}},
         {"s.yaml", "--module", "libnothing.so"},
         2,
         "kavrel-sim: module library libnothing.so not found (build the kavrel target, or pass "
         "--module PATH)"},
        {"module that is not a library",
         {{"s.yaml", kGood}},
         {"s.yaml", "--module", "{dir}/s.yaml"},
         2,
         "kavrel-sim: cannot load {dir}/s.yaml: {dir}/s.yaml: ..."},
        // A bare name is the file here, not a library of the system's search path (which
        // would load the system's zlib and complain that it exports no entry point).
        {"module name without a directory",
         {{"s.yaml", kGood}, {"libz.so.1", "not a library"}},
         {"s.yaml", "--module", "libz.so.1"},
         2,
         "kavrel-sim: cannot load libz.so.1: ./libz.so.1: ..."},
        {"output directory is a file",
         {{"s.yaml", kGood}},
         {"s.yaml", "--out", "s.yaml"},
         2,
         "kavrel-sim: cannot create the output directory s.yaml: Not a directory"},
        // The outputs are opened one after another; one that fails late takes the others
        // with it, and directories made for them.
        {"output file name too long",
         {{"s.yaml", longBus}},
         {"s.yaml", "--outputs", kWithPcap},
         2,
         longBusLine},
        {"output file name too long, output directory there before",
         {{"s.yaml", longBus}},
         {"s.yaml", "--outputs", kWithPcap},
         2,
         longBusLine,
         true},
        {"output directory deep and new",
         {{"s.yaml", longBus}},
         {"s.yaml", "--out", "out/a/b", "--outputs", kWithPcap},
         2,
         "kavrel-sim: out/a/b/trace-" + longName + ".pcap: cannot create file: File name too long"},
        {"unknown option",
         {{"s.yaml", kGood}},
         {"s.yaml", "--fast"},
         2,
         "kavrel-sim: The following argument was not expected: --fast (see kavrel-sim --help)"},
        {"no scenario", {}, {}, 2, "kavrel-sim: SCENARIO is required (see kavrel-sim --help)"},
        {"--until without unit",
         {{"s.yaml", kGood}},
         {"s.yaml", "--until", "5"},
         2,
         "kavrel-sim: --until: missing unit in time '5' (use ns, us, ms, s, min or h)"},
        {"--until negative",
         {{"s.yaml", kGood}},
         {"s.yaml", "--until", "-5s"},
         2,
         "kavrel-sim: --until: negative time -5s"},
        {"--until near the 64-bit limit",
         {{"s.yaml", kGood}},
         {"s.yaml", "--until", "2562047h"},
         2,
         "kavrel-sim: --until: the time must be at most 10000h"},
        // An empty value (an unset variable, say) is refused, not taken as the default.
        {"--until empty",
         {{"s.yaml", kGood}},
         {"s.yaml", "--until", ""},
         2,
         "kavrel-sim: --until: give a time such as 30s (the value is empty)"},
        {"--listen empty",
         {{"s.yaml", kGood}},
         {"s.yaml", "--live", "--listen", ""},
         2,
         "kavrel-sim: --listen: give HOST:PORT, [IPV6]:PORT, PORT or none (the value is empty)"},
        {"--outputs with an unknown output",
         {{"s.yaml", kGood}},
         {"s.yaml", "--outputs", "candump,pdf"},
         2,
         "kavrel-sim: --outputs: unknown output 'pdf' (expected a comma-separated list of "
         "messages candump pcap pcapng jsonl timeline report)"},
        {"--listen without --live",
         {{"s.yaml", kGood}},
         {"s.yaml", "--listen", "29537"},
         2,
         "kavrel-sim: --listen requires --live (see kavrel-sim --help)"},
        {"--listen with a port out of range",
         {{"s.yaml", kGood}},
         {"s.yaml", "--live", "--listen", "127.0.0.1:65536"},
         2,
         "kavrel-sim: --listen: '127.0.0.1:65536' is not HOST:PORT (a port from 0 to 65535)"},
        {"--listen on an address that is not this machine's",
         {{"s.yaml", kGood}},
         {"s.yaml", "--live", "--listen", "192.0.2.1:0"},
         2,
         "kavrel-sim: socketcand server: cannot listen on 192.0.2.1:0: ..."},
        {"--socketcan for a bus the scenario does not have",
         {{"s.yaml", kGood}},
         {"s.yaml", "--live", "--socketcan", "chassis=vcan0"},
         2,
         "kavrel-sim: --socketcan chassis=vcan0: the scenario has no bus chassis (buses: body)"},
        {"--socketcan twice for a bus",
         {{"s.yaml", kGood}},
         {"s.yaml", "--live", "--socketcan", "body=vcan0", "--socketcan", "body=vcan1"},
         2,
         "kavrel-sim: --socketcan: bus body is joined to an interface already"},
        // Without CAN support in the kernel (as where these tests were written) or without
        // the interface, the run does not start.
        {"--socketcan with an interface that cannot be had",
         {{"s.yaml", kGood}},
         {"s.yaml", "--live", "--socketcan", "body=kvlnone0"},
         2,
         "kavrel-sim: --socketcan body=kvlnone0: ..."},
        {"--outputs and --no-outputs",
         {{"s.yaml", kGood}},
         {"s.yaml", "--outputs", "candump", "--no-outputs"},
         2,
         "kavrel-sim: --outputs excludes --no-outputs (see kavrel-sim --help)"},
    };
}

// Works on its own copy of the text and replaces each marker it finds; the row for a module that
// is not a library has two of them in one line.
std::string Expand(std::string text, const std::string& dir) {
    // The search starts again from the beginning after each replacement, so the loop ends only if
    // dir does not itself contain the marker. The 5 below is the marker's length.
    for (std::size_t at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) {
        text.replace(at, 5, dir);
    }
    return text;
}

// Every bad input gives its exit code and its one line on standard error, prints nothing
// else, and leaves the output directory as it was: nothing written, nothing made.
TEST_F(KavrelSimCli, CatalogueOfBadInputs) {
    // The vector returned by BadInputs lives until the loop ends, so the reference c and the C
    // strings in it stay valid for the whole row.
    for (const BadInput& c : BadInputs()) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not once per row. Clearing the directory here keeps a file of
        // an earlier row, such as s.yaml or libz.so.1, from changing the outcome of a later one.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const auto& [name, text] : c.files) {
            Write(name, text);
        }
        if (c.outExists) {
            // The directory has to be made before the Write below, which does not create
            // directories.
            fs::create_directories(dir_ / "out");
            Write("out/earlier.txt", "from an earlier run\n");
        }
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(Expand(arg, dir_.string()));
        }
        // Rows about the output directory bring their own --out; the others get a relative "out",
        // which lies in the test directory because the simulator runs there.
        if (std::find(args.begin(), args.end(), "--out") == args.end()) {
            args.push_back("--out");
            args.push_back("out");
        }
        args.insert(args.begin(), kSim);
        // Calls RunCommand directly instead of Sim because the working directory matters here: the
        // expected messages show relative names such as "s.yaml:5" and "./libz.so.1" just as the
        // simulator prints them.
        const CommandResult run = RunCommand(args, CommandSetting{dir_.string(), {}});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        const std::vector<std::string> lines = Lines(run.err);
        // This check does not stop the test, so the remaining rows still run after a mismatch.
        // That is why the empty case is handled separately below, before lines[0] is read.
        EXPECT_EQ(lines.size(), 1u) << run.err;
        const std::string expected = Expand(c.firstLine, dir_.string());
        if (lines.empty()) {
            ADD_FAILURE() << "nothing on standard error";
        } else if (expected.ends_with("...")) {
            // Both sides are cut to the expected length without the three dots. If the actual line
            // is shorter, substr returns all of it and the comparison fails, instead of reading
            // past the end.
            EXPECT_EQ(lines[0].substr(0, expected.size() - 3),
                      expected.substr(0, expected.size() - 3));
        } else {
            EXPECT_EQ(lines[0], expected);
        }
        EXPECT_EQ(run.out, "");
        if (c.outExists) {
            // The names found in the directory are compared as a whole list, so an output that was
            // opened and not removed again shows up as an extra entry. With one expected name, the
            // unspecified order of directory iteration does not matter.
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
                left.push_back(entry.path().filename().string());
            }
            EXPECT_EQ(left, std::vector<std::string>{"earlier.txt"});
        } else {
            // Looks at the top directory, so for "--out out/a/b" it also proves that the parents
            // made on the way were removed, not just the innermost one.
            EXPECT_FALSE(fs::exists(dir_ / "out"));
        }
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
    // One scenario with the full list of problems expected for it; an additional or missing line
    // on standard error fails the case.
    struct Case {
        const char* name;
        std::string scenario;
        std::vector<std::string> lines;  // each expected within its line on stderr, in order
    };
    // The numbers follow from base address plus identifier. Base 2047 is 0x7FF, already the
    // highest 11-bit identifier, so a count of 4 reaches 0x7FF + 3 = 0x802. With a count of 2 the
    // valid node identifiers are 0 and 1, so Rear's 2 is refused, while Front and Dash clash on 0.
    // In the first case the two network attributes give one line each for all nodes, and the node
    // identifier gives one line per node: five in all.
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
        // The scenario names plain.dbc without a directory and this run sets no working directory.
        // The expected lines show the file with the test directory in front, so it is looked up
        // beside the scenario.
        Write("plain.dbc", kPlainDbc);
        const CommandResult run = Sim({Write("s.yaml", c.scenario), "--out", Out()});
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        const std::vector<std::string> lines = Lines(run.err);
        // Must stop the test on a mismatch, because the loop below uses one index for both
        // vectors.
        ASSERT_EQ(lines.size(), c.lines.size()) << run.err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Searching backwards from position 0 can only match at the very start, so this is a
            // test for the prefix.
            EXPECT_EQ(lines[i].rfind("kavrel-sim: ", 0), 0u) << lines[i];
            // The expected text may stand anywhere in the line, which lets a case give the full
            // message once and only the telling part for similar lines.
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
    // Identifier 0x600 is the base address plus node identifier 0, so the frame check covers a
    // single node. At a cycle of 500 ms about four such frames fit into the first 2 s, and asking
    // for three leaves room for a delayed start.
    const CommandResult run =
        Sim({Write("s.yaml",
                   PlainScenario("    nm: {base_address: 0x600, message_count: 8, node_ids: auto, "
                                 "cycle_time: 500ms}\n",
                                 "expect:\n  - {frames: 0x600, from: 0s, to: 2s, min: 3}\n"
                                 "  - {state: bus-sleep, node: Front, at: 19s}\n")),
             "--out", Out()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // Each fragment is searched for separately, so the test fixes the values and their origins,
    // not how the summary wraps or orders them.
    for (const char* text :
         {"NM            cabin: base address 0x600 (scenario), message count 8 (scenario),",
          "node identifiers (scenario, auto)", "cycle time 500 ms (scenario)",
          "cycle offsets (computed)"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
    // The timeout is set in neither the scenario nor the database, so it must be marked as built
    // in.
    EXPECT_NE(run.out.find("timeout time 2000 ms (built-in)"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

// Example 07 replays a recording of example 01; the file must stay what example 01 writes.
TEST_F(KavrelSimCli, TheRecordingThatExample07ReplaysIsExample01s) {
    // The stop time has to match the length of the stored recording. This is also the command to
    // repeat when the recording must be renewed.
    const CommandResult run = Sim({KAVREL_EXAMPLES_DIR "/01-startup-shutdown.yaml", "--until", "2s",
                                   "--quiet", "--out", Out()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Compares byte for byte, so a change to example 01, to the simulation's timing in its first 2
    // s or to the candump format calls for a new recording.
    EXPECT_EQ(read(dir_ / "out" / "candump.log"),
              read(KAVREL_EXAMPLES_DIR "/recordings/body-startup.log"));
}

TEST_F(KavrelSimCli, AGoodRunWritesTheDefaultOutputsAndSaysWhereTimelineAndReportAre) {
    // No --outputs is given, so the files checked below are the default set. A change to the
    // defaults also affects the interrupted run further down, which compares the complete list.
    const CommandResult run = Sim({Write("s.yaml", kGood), "--out", Out()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    for (const char* file : {"messages.txt", "candump.log", "trace.pcapng", "events.jsonl",
                             "timeline.svg", "report.html"}) {
        EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / file)) << file;
    }
    // Checks that frames were really recorded; a file that was merely created would pass the loop
    // above.
    EXPECT_GT(fs::file_size(dir_ / "out" / "candump.log"), 0u);
    // Summary labels are padded to 14 characters, so the spaces in these strings are part of what
    // is checked.
    EXPECT_NE(run.out.find("Timeline      " + Out() + "/timeline.svg"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Report        " + Out() + "/report.html"), std::string::npos)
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

    // Runs the same scenario again into the directory that the first run filled, so existing
    // outputs must not stop a run.
    const CommandResult quiet = Sim({scenario, "--out", Out(), "--quiet"});
    EXPECT_EQ(quiet.exitCode, 1);
    // Compares the complete output: with --quiet the failed expectation is all that remains,
    // printed on standard output with the scenario's path and line in front.
    EXPECT_EQ(
        Lines(quiet.out),
        std::vector<std::string>{scenario + ":10: expectation failed: BodyCtrl is normal-operation "
                                            "at 19s (was bus-sleep)"});
    EXPECT_EQ(quiet.err, "");
}

// The data block of a report.html.
nlohmann::json ReportData(const fs::path& page) {
    std::ifstream in(page, std::ios::binary);
    // The extra parentheses around the first iterator are needed. Without them the line would
    // declare a function named html instead of a string.
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string open = "<script type=\"application/json\" id=\"report-data\">";
    // The opening tag is matched as exact text, so reordering its attributes in the report breaks
    // this search.
    const std::size_t start = html.find(open);
    EXPECT_NE(start, std::string::npos) << page;
    // The first closing tag after the opening one ends the data, so this relies on the JSON not
    // containing that tag inside a string.
    const std::size_t end = html.find("</script>", start);
    // The length is measured from the end of the opening tag to the closing one. Text that is not
    // valid JSON makes parse throw, which GoogleTest reports as a failure of the test.
    return nlohmann::json::parse(html.substr(start + open.size(), end - start - open.size()));
}

// A problem (a "Problem" line: frames dropped or never sent, a failed module step) fails
// the run as a failed expectation does; the expectations' count stays as it was. The
// report shows the same lines.
TEST_F(KavrelSimCli, AProblemGivesExitCode1LikeAFailedExpectation) {
    // Builds a log of 2000 frames that share one timestamp, so they all fall due at the moment the
    // replay starts, far more than the bus can carry at once.
    std::string burst;
    for (int i = 0; i < 2000; ++i) {
        burst += "(1704067200.000000) body 010#00112233445566\n";
    }
    Write("burst.log", burst);
    struct Case {
        const char* name;
        std::string extra;  // appended to the good scenario
        std::vector<std::string> args;
        int exitCode;
        std::string problem;  // the summary's problem line, from its start; empty: none
    };
    // Both overloads follow from the bus speed of 500 kbit/s. A frame every 100 us leaves 50 bits
    // for each, less than the 64 data bits alone, so the sender's queue fills up. In the replay,
    // 100 ms pass between 3 s and 3.1 s, room for 50000 bits; 2000 - 1537 = 463 frames got
    // through, roughly 108 bits each. Changing the speed, the frame length or --until changes the
    // 1537.
    const std::vector<Case> cases = {
        {"nothing wrong", "", {}, 0, ""},
        {"frames refused: an outside sender's queue was full",
         "inject:\n  - {at: 3s, id: 0x10, data: \"01 02 03 04 05 06 07 08\", period: 100us, "
         "count: 4000}\n",
         {},
         1,
         "bus body: "},
        {"frames of a replayed log not carried before the end",
         "  - {replay: burst.log, at: 3s}\n",
         {"--until", "3100ms"},
         1,
         "replay of " + (dir_ / "burst.log").string() +
             ": 1537 frames due by 3.1s not carried before the end (the bus could not carry "
             "the log's traffic; at most 16 of them wait)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kGood + c.extra;
        // The replay row holds only the list item, so the section's key is added here. A new row
        // whose text starts the same way gets the key as well and must not bring its own.
        if (c.extra.starts_with("  - {replay")) {
            text = kGood + "inject:\n" + c.extra;
        }
        const std::string scenario = Write("s.yaml", text);
        std::vector<std::string> args = {scenario, "--out", Out()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult run = Sim(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        // Holds for the rows with a problem too: the exit code of 1 then comes from the problem
        // alone and not from an expectation.
        EXPECT_NE(run.out.find(" 0 failed"), std::string::npos) << run.out;
        const std::size_t at = run.out.find("Problem       ");
        const nlohmann::json report = ReportData(dir_ / "out" / "report.html");
        // Without a problem the report leaves the key out altogether; an empty list would fail
        // here. The quiet run is skipped for this row.
        if (c.problem.empty()) {
            EXPECT_EQ(at, std::string::npos) << run.out;
            EXPECT_FALSE(report.contains("problems"));
            continue;
        }
        // Must stop the test, because the position is used as an offset below.
        ASSERT_NE(at, std::string::npos) << run.out;
        // The 14 is the width of the padded label, so the comparison starts at the text after it.
        // Only the row's own length is compared, which allows a short beginning such as "bus body:
        // ".
        EXPECT_EQ(run.out.substr(at + 14, c.problem.size()), c.problem) << run.out;
        const std::size_t lineEnd = run.out.find('\n', at);
        ASSERT_EQ(report.at("problems").size(), 1u) << report.dump();
        // Takes the rest of the line up to the newline, so the report must carry the whole text of
        // the summary and not just the part the row gives.
        EXPECT_EQ(report["problems"][0], run.out.substr(at + 14, lineEnd - at - 14));
        args.push_back("--quiet");
        const CommandResult quiet = Sim(args);
        EXPECT_EQ(quiet.exitCode, c.exitCode);
        // With --quiet the problem must come first in the output and has a lower-case prefix
        // instead of the padded label.
        EXPECT_EQ(quiet.out.rfind("problem: " + c.problem, 0), 0u) << quiet.out;
    }
}

TEST_F(KavrelSimCli, UntilStopsEarlyAndSkipsWhatLiesAfterIt) {
    // The stop lies between the two expectations of kGood: the one at 1 s is still judged, while
    // the one about the end at 20 s is never reached.
    const CommandResult run = Sim({Write("s.yaml", kGood), "--out", Out(), "--until", "1500ms"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Run           1.5s simulated"), std::string::npos) << run.out;
    // A skipped expectation counts neither as passed nor as failed, and so leaves the exit code at
    // 0.
    EXPECT_NE(run.out.find("1 passed, 0 failed, 1 skipped"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("skip  line 9: every node is bus-sleep at the end"), std::string::npos)
        << run.out;
}

// Only the outputs asked for are written; with none, not even the directory is made.
TEST_F(KavrelSimCli, OutputsCanBeChosenOrLeftOut) {
    struct Case {
        std::vector<std::string> option;
        // Must be in alphabetical order, because the names found on disk are sorted before the
        // comparison.
        std::vector<std::string> files;
        std::string outputsLine;
        bool timelineLine;
    };
    const std::string scenario = Write("s.yaml", kGood);
    for (const Case& c : {
             // The first row asks for jsonl before candump, yet the summary lists candump.log
             // first, so the order of the request has no effect. The second names one output twice
             // and expects it once.
             Case{{"--outputs", "jsonl,candump"},
                  {"candump.log", "events.jsonl"},
                  "Outputs       candump.log, events.jsonl in " + Out(),
                  false},
             Case{{"--outputs", "timeline,timeline"},
                  {"timeline.svg"},
                  "Outputs       timeline.svg in " + Out(),
                  true},
             Case{{"--no-outputs"}, {}, "Outputs       none", false},
         }) {
        SCOPED_TRACE(c.outputsLine);
        // The three rows share one output directory, so the files of the row before must go;
        // otherwise they would be counted as written by this one.
        fs::remove_all(Out());
        std::vector<std::string> args = {scenario, "--out", Out()};
        args.insert(args.end(), c.option.begin(), c.option.end());
        const CommandResult run = Sim(args);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        // Searches for a complete line, so an additional output listed at its end would be
        // noticed.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.outputsLine), lines.end()) << run.out;
        EXPECT_EQ(run.out.find("Timeline      ") != std::string::npos, c.timelineLine);
        std::vector<std::string> written;
        // Iterating over a missing directory throws, and with --no-outputs the directory is
        // missing as intended.
        if (fs::exists(Out())) {
            for (const auto& entry : fs::directory_iterator(Out())) {
                written.push_back(entry.path().filename().string());
            }
        }
        // Directory iteration has no defined order, so the names are sorted to make the comparison
        // stable.
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.files);
        EXPECT_EQ(fs::exists(Out()), !c.files.empty());
    }
}

// A live run without bridges: simulated time follows the wall clock, and the summary has
// the lateness figures.
TEST_F(KavrelSimCli, ALiveRunTakesItsTimeOnTheWallClock) {
    // A steady clock does not jump when the system time is adjusted. The measured span includes
    // starting and ending the program, so it serves only as a lower bound below.
    const auto start = std::chrono::steady_clock::now();
    // With --listen none no server is opened, so the test needs no free port.
    const CommandResult run = Sim({Write("s.yaml", kGood), "--out", Out(), "--live", "--listen",
                                   "none", "--until", "1500ms"});
    const auto wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_GE(wall, std::chrono::milliseconds(1500));
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Live          until 1.5s or Ctrl-C");
    // Accepts any figure that begins with 1.5, so the run itself may overshoot its 1.5 s by less
    // than a tenth of a second.
    EXPECT_NE(run.out.find("Run           1.5s simulated in 1.5"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Live          paced to the wall clock; lateness median "),
              std::string::npos)
        << run.out;
}

// Another program has the port: the run does not start, and leaves nothing.
TEST_F(KavrelSimCli, ALivePortInUseStopsTheRunBeforeItStarts) {
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    // The zeroed structure leaves the port at 0, which asks the system to pick a free one on bind.
    // A fixed number could collide with another program or a test running in parallel.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof address;
    // Overwrites the address with the one actually bound, which is the only way to learn the
    // chosen port. It is in network byte order, hence the ntohs below.
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    const CommandResult run =
        Sim({Write("s.yaml", kGood), "--out", Out(), "--live", "--listen", "127.0.0.1:" + port});
    // The socket must stay open until the simulator has ended; closed earlier, the port would be
    // free and the run would start.
    close(taken);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "kavrel-sim: socketcand server: cannot listen on 127.0.0.1:" + port +
                           ": Address already in use\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(Out()));
}

// A module given by a bare name is the file in the current directory, even when a
// library of that name exists on the system's search path.
TEST_F(KavrelSimCli, AModuleNameWithoutADirectoryIsTheFileHere) {
    // The real module is copied under the name of a system library. If the loader searched the
    // system's path, it would find the other library and the run would fail, so success shows that
    // this file was used.
    fs::copy_file(kModule, dir_ / "libz.so.1");
    const CommandResult run =
        RunCommand({kSim, Write("s.yaml", kGood), "--out", Out(), "--module", "libz.so.1"},
                   CommandSetting{dir_.string(), {}});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // The summary repeats the module's name as given on the command line, without a directory in
    // front.
    EXPECT_NE(run.out.find(", libz.so.1\n"), std::string::npos) << run.out;
}

// SIGINT and SIGTERM stop a run at its next event: the run is finished, every output is a
// whole file of what happened until then, the summary is printed, the staged module copy
// is gone and the exit code tells the signal.
TEST_F(KavrelSimCli, AnInterruptedRunFinishesItsOutputsAndCleansUp) {
    // The exit codes follow the shell's convention of 128 plus the signal's number: 128 + 2 = 130
    // for SIGINT and 128 + 15 = 143 for SIGTERM.
    struct Case {
        int signal;
        int exitCode;
        const char* name;
    };
    // A run of a year with a frame every millisecond, and INI content, so that the module
    // is loaded from a staged copy.
    const std::string scenario =
        Write("long.yaml", "end: 10000h\nbuses:\n  - {name: body, database: '" + kDatabase +
                               "', nm_nodes: [Gateway, BodyCtrl]}\n"
                               "nodes: {Gateway: {il: {frames: database}}}\n"
                               "inject: [{at: 0, id: 0x100, period: 1ms}]\n"
                               "ini: {TIMER: {CANNM_MSG_CYCLE_TIME: 500}}\n"
                               "expect: [{all_asleep: true}]\n");
    for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"}}) {
        SCOPED_TRACE(c.name);
        // A private temporary directory, handed over as TMPDIR, makes the staged copy visible to
        // this test and keeps files of other programs out of the check at the end.
        const fs::path temp = dir_ / "tmp";
        // The wait below takes a file in the output directory as its sign that the run is
        // starting, so leftovers of the first signal's run would end it too early.
        fs::remove_all(Out());
        fs::remove_all(temp);
        fs::create_directories(temp);
        StartedCommand sim({kSim, scenario, "--out", Out()},
                           CommandSetting{"", {{"TMPDIR", temp.string()}}});
        // The outputs are staged once the module is loaded; the run begins right after.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Ends when an output appears, the process exits or 60 s have passed. The order of the
        // tests matters: is_empty throws on a missing path and is reached only once the directory
        // exists.
        while (sim.Running() && (!fs::exists(Out()) || fs::is_empty(Out())) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Gives the run time to carry some frames, which the check for more than zero frames below
        // depends on.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Catches a simulator that has failed or finished in the meantime; stopping here keeps the
        // signal from being sent to a process that is gone.
        ASSERT_TRUE(sim.Running());
        sim.Signal(c.signal);
        const CommandResult run = sim.Wait(std::chrono::seconds(60));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        const std::vector<std::string> errors = Lines(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        // The simulated time of the interruption differs from run to run, so only the text before
        // it and the text after it are compared.
        EXPECT_EQ(errors[0].rfind(std::string("kavrel-sim: interrupted by ") + c.name + " at ", 0),
                  0u)
            << errors[0];
        EXPECT_NE(errors[0].find("; the outputs hold the run until then"), std::string::npos);
        // The single expectation is about the end of the run, which was not reached, so it is
        // skipped and does not count as failed.
        EXPECT_NE(run.out.find("Expectations  0 passed, 0 failed, 1 skipped"), std::string::npos)
            << run.out;
        EXPECT_TRUE(fs::is_empty(temp)) << "the staged module copy is left behind";

        // The files are there, whole, and agree with each other.
        std::vector<std::string> written;
        for (const auto& entry : fs::directory_iterator(Out())) {
            written.push_back(entry.path().filename().string());
        }
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written,
                  (std::vector<std::string>{"candump.log", "events.jsonl", "messages.txt",
                                            "report.html", "timeline.svg", "trace.pcapng"}));
        std::ifstream events(dir_ / "out" / "events.jsonl");
        std::size_t frames = 0;
        nlohmann::json last;
        // Counts the frame events and keeps the last line. A line cut off in the middle would make
        // parse throw, so getting through the loop shows that each line is complete.
        for (std::string line; std::getline(events, line);) {
            last = nlohmann::json::parse(line);
            frames += last["type"] == "frame" ? 1 : 0;
        }
        // The closing event proves that the file was finished and not just cut at a line boundary.
        // Were the file empty, the lookup on a null value would give null, and the check would
        // fail without throwing.
        ASSERT_EQ(last["type"], "end");
        EXPECT_GT(frames, 0u);
        std::ifstream candump(dir_ / "out" / "candump.log");
        std::stringstream candumpText;
        candumpText << candump.rdbuf();
        // Expects one candump line per frame event, so the two files must have stopped at the same
        // frame.
        EXPECT_EQ(Lines(candumpText.str()).size(), frames);
        // pcapng: a 28-byte section header, a 40-byte interface block for bus body, then a
        // 32-byte packet block header and 16 bytes per frame.
        EXPECT_EQ(fs::file_size(dir_ / "out" / "trace.pcapng"), 28 + 40 + 48 * frames);
        std::ifstream svg(dir_ / "out" / "timeline.svg");
        std::stringstream svgText;
        svgText << svg.rdbuf();
        // The closing tag is the last thing in the drawing, so finding it at the very end shows
        // that the file was written to completion.
        EXPECT_TRUE(svgText.str().ends_with("</svg>\n"));
    }
}

TEST_F(KavrelSimCli, HelpDescribesTheCommandAndExitsWith0) {
    // No scenario is given, so help must be answered before the check that one is required, which
    // would give exit code 2.
    const CommandResult run = Sim({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    // Looks for short fragments only, so the help text can be reworded as long as it still names
    // the options, the 10000h limit and the exit code for an interrupted run.
    for (const char* text : {"SCENARIO", "--out", "--module", "--until", "--outputs",
                             "--no-outputs", "--quiet", "Exit codes", "10000h", "130"}) {
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace kavrel::e2e
