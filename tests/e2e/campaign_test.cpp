// kavrel-sim campaigns as a CI job meets them: many scenarios in parallel, a sweep that
// finds a race and names its seed, a failing run re-run alone from its name, shards that
// together cover every run once, and a JUnit report valid against the schema.
#include <gtest/gtest.h>

#include <unistd.h>
#include <map>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/bounded_command.h"
#include "tests/support/command.h"

namespace kavrel::e2e {
namespace {

using namespace test_commands;
namespace fs = std::filesystem;

const std::string kSim = KAVREL_SIM_EXE;
const std::string kExamples = KAVREL_EXAMPLES_DIR;
const std::string kRace = KAVREL_EXAMPLES_DIR "/campaigns/wakeup-race.yaml";
const std::string kThreshold = KAVREL_EXAMPLES_DIR "/campaigns/error-threshold.yaml";
const std::string kSchema = KAVREL_JUNIT_XSD;
const std::string kXmllint = KAVREL_XMLLINT;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Campaign : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("kavrel_campaign_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Every campaign runs inside a process bound: a campaign that forked without end
    // fails here instead of taking the machine down, and no run may outlive it.
    CommandResult Sim(std::vector<std::string> args) const {
        args.insert(args.begin(), kSim);
        const BoundedResult r = RunBounded(args, {dir_.string(), {}, 64});
        EXPECT_FALSE(r.boundHit) << "the command hit the process bound (" << r.how << ")";
        EXPECT_EQ(r.leftOver, 0) << "processes outlived the command";
        return CommandResult{r.exitCode, r.out, r.err};
    }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }

    fs::path dir_;
};

// Every example, in parallel, with the NM invariants: all hold (a false alarm on a
// correct run would be a bug of the checker), one whole line per run, a folder per run.
TEST_F(Campaign, ExamplesRunInParallelAndHoldTheNmInvariants) {
    const CommandResult r = Sim({kExamples, "--out", "out", "-j", "4", "--nm-invariants"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> passed;
    for (const std::string& line : Lines(r.out)) {
        ASSERT_TRUE(line.rfind("PASS  ", 0) == 0 || line.rfind("Total ", 0) == 0) << line;
        if (line.rfind("PASS  ", 0) == 0) {
            passed.push_back(line.substr(6, line.find(' ', 6) - 6));
        }
    }
    std::vector<std::string> expected;
    for (const fs::directory_entry& e : fs::directory_iterator(kExamples)) {
        if (e.path().extension() == ".yaml") {
            expected.push_back(e.path().stem().string());
        }
    }
    std::sort(passed.begin(), passed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(passed, expected);
    EXPECT_NE(r.out.find("Total         " + std::to_string(expected.size()) + " runs: " +
                         std::to_string(expected.size()) + " passed, 0 failed, 0 errors"),
              std::string::npos)
        << r.out;
    for (const std::string& stem : expected) {
        EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / stem / "events.jsonl")) << stem;
    }
}

// The sweep finds the race: some runs fail the gateway's invariant, others pass; a
// failing run names its seed and runs again alone, into --out, with the same failure
// and the same bytes every time.
TEST_F(Campaign, SweepFindsTheRaceAndAFailingRunRepeatsAlone) {
    const CommandResult r = Sim({kRace, "--out", "out"});
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
    std::string failing;
    int passes = 0;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind("FAIL  ", 0) == 0 && failing.empty()) {
            failing = line.substr(6, line.find("  ", 6) - 6);
        }
        passes += line.rfind("PASS  ", 0) == 0 ? 1 : 0;
    }
    ASSERT_FALSE(failing.empty()) << r.out;
    EXPECT_GT(passes, 0) << r.out;
    EXPECT_NE(failing.find(",seed="), std::string::npos) << failing;
    EXPECT_NE(r.out.find("invariant gateway-stays-awake"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--run '" + failing + "'"), std::string::npos) << r.out;
    // Only the user's invariant fails: the NM ones hold on every point of the sweep.
    for (const char* nm : {"awake-while-requested:", "asleep-after-release:", "silent-in-sleep:",
                           "repeat-message-ends:"}) {
        EXPECT_EQ(r.out.find(nm), std::string::npos) << nm << "\n" << r.out;
    }

    const CommandResult again = Sim({kRace, "--run", failing, "--out", "alone"});
    EXPECT_EQ(again.exitCode, 1) << again.out << again.err;
    EXPECT_NE(again.out.find("FAIL  line 39: invariant gateway-stays-awake"), std::string::npos)
        << again.out;
    const std::string events = ReadFile(dir_ / "alone" / "events.jsonl");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events, ReadFile(dir_ / "out" / failing / "events.jsonl"));
}

// The error sweep finds the threshold the examples' README states: the door's invariant
// holds at every seed up to p = 0.4, fails at some from 0.45 and at every seed at 0.7, and
// the fault invariants never fail (a false alarm under heavy errors would be a checker bug).
TEST_F(Campaign, ErrorSweepFindsWhereTheDoorStartsToSleep) {
    const CommandResult r = Sim({kThreshold, "--out", "out", "-j", "4"});
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
    std::map<std::string, std::pair<int, int>> byP;  // p -> (passed, failed)
    for (const std::string& line : Lines(r.out)) {
        const bool pass = line.rfind("PASS  ", 0) == 0;
        if (!pass && line.rfind("FAIL  ", 0) != 0) {
            continue;
        }
        const std::size_t at = line.find("[p=") + 3;
        const std::string p = line.substr(at, line.find(',', at) - at);
        (pass ? byP[p].first : byP[p].second)++;
    }
    const std::map<std::string, std::pair<int, int>> found = {
        {"0.3", {8, 0}},  {"0.4", {8, 0}}, {"0.45", {7, 1}}, {"0.5", {6, 2}},
        {"0.55", {2, 6}}, {"0.6", {1, 7}}, {"0.7", {0, 8}}};
    EXPECT_EQ(byP, found) << r.out;
    for (const char* name :
         {"silent-while-bus-off:", "normal-after-recovery:", "timeout-before-sleep:"}) {
        EXPECT_EQ(r.out.find(name), std::string::npos) << name << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("invariant door-stays-awake: "), std::string::npos) << r.out;
}

// --nm-invariants adds the fault invariants to a run whose scenario has faults, and only
// there: a fault-free run keeps the checks it had.
TEST_F(Campaign, NmInvariantsFlagAddsTheFaultInvariantsWhereThereAreFaults) {
    const std::string bus = "end: 3s\nbuses: [{name: body, database: " + kExamples +
                            "/body.dbc, nm_nodes: [Gateway]}]\n"
                            "nodes: {Gateway: {actions: [{at: 100ms, call: Nm_NetworkRequest}]}}\n";
    const std::string calm = Write("calm.yaml", bus);
    const std::string noisy = Write(
        "noisy.yaml", bus + "faults: {bus_off: [{node: Gateway, at: 1s, recovery: 100ms}]}\n");
    const CommandResult r = Sim({calm, noisy, "--out", "out", "--nm-invariants"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string calmEvents = ReadFile(dir_ / "out" / "calm" / "events.jsonl");
    const std::string noisyEvents = ReadFile(dir_ / "out" / "noisy" / "events.jsonl");
    for (const char* name : {"invariant silent-while-bus-off", "invariant normal-after-recovery",
                             "invariant timeout-before-sleep"}) {
        EXPECT_EQ(calmEvents.find(name), std::string::npos) << name;
        EXPECT_NE(noisyEvents.find(name), std::string::npos) << name;
    }
    EXPECT_NE(calmEvents.find("invariant repeat-message-ends"), std::string::npos);
    // The checked run's writers get the controller records as an unchecked run's do.
    EXPECT_NE(noisyEvents.find("\"type\":\"controller\""), std::string::npos);
}

// Three shards together run every run of the campaign exactly once.
TEST_F(Campaign, ThreeShardsCoverEveryRunOnce) {
    const CommandResult all = Sim({kExamples, kRace, "--list"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const std::vector<std::string> names = Lines(all.out);
    ASSERT_GT(names.size(), 10u);
    std::multiset<std::string> covered;
    for (int k = 1; k <= 3; ++k) {
        const std::string shard = std::to_string(k) + "/3";
        const CommandResult r = Sim({kExamples, kRace, "--shard", shard, "--out",
                                     "out" + std::to_string(k), "--no-outputs"});
        ASSERT_LE(r.exitCode, 1) << r.out << r.err;
        for (const std::string& line : Lines(r.out)) {
            if (line.rfind("PASS  ", 0) == 0 || line.rfind("FAIL  ", 0) == 0) {
                covered.insert(line.substr(6, line.find("  ", 6) - 6));
            }
        }
    }
    EXPECT_EQ(covered, std::multiset<std::string>(names.begin(), names.end()));
}

// --start-time reaches every run of a campaign: each run's candump.log counts from it
// (2025-01-01T00:00:00Z is 1735689600 s since 1970; the first frame ends after 1 s), not
// from the default.
TEST_F(Campaign, EveryRunCountsFromTheCampaignsStartTime) {
    const std::string scenario =
        Write("s.yaml", "end: 2s\nbuses:\n  - {name: body, database: '" + kExamples +
                            "/body.dbc', nm_nodes: [Gateway]}\nnodes:\n  Gateway:\n"
                            "    actions: [{at: 1s, call: Nm_NetworkRequest}]\nsweep:\n"
                            "  parameters:\n    late: {shift: Gateway, values: [0s, 500ms]}\n");
    const CommandResult r = Sim(
        {scenario, "--out", "out", "--outputs", "candump", "--start-time", "2025-01-01T00:00:00Z"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    int runs = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
        if (entry.is_directory()) {
            ++runs;
            const std::string log = ReadFile(entry.path() / "candump.log");
            EXPECT_EQ(log.rfind("(1735689601.", 0), 0u) << entry.path() << "\n" << log;
        }
    }
    EXPECT_EQ(runs, 2);
}

// The JUnit report: valid against the schema; a testsuite per run, a testcase per
// expectation and invariant, the failure's text the scenario line and what was seen.
TEST_F(Campaign, JunitReportIsValidAndNamesTheFailure) {
    if (kXmllint.empty()) {
        GTEST_SKIP() << "xmllint not installed (libxml2-utils)";
    }
    const CommandResult r = Sim({kRace, "--out", "out", "--no-outputs", "--junit", "r.xml"});
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
    const CommandResult lint =
        RunCommand({kXmllint, "--noout", "--schema", kSchema, (dir_ / "r.xml").string()});
    EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;
    const std::string xml = ReadFile(dir_ / "r.xml");
    EXPECT_NE(xml.find("<testsuite name=\"wakeup-race[t=6.1s,seed=1]\" tests=\"7\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase name=\"invariant silent-in-sleep\""), std::string::npos);
    EXPECT_NE(xml.find("wakeup-race.yaml:39: invariant gateway-stays-awake\n"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("is bus-sleep</failure>"), std::string::npos) << xml;

    // A single run writes its one suite; a scenario that cannot be read is an error case.
    Write("bad.yaml", "end: 1s\nbuses: []\nsweep: {}\n");
    const CommandResult bad =
        Sim({(dir_ / "bad.yaml").string(), kExamples + "/01-startup-shutdown.yaml", "--out", "o2",
             "--no-outputs", "--junit", "b.xml"});
    EXPECT_EQ(bad.exitCode, 2) << bad.out << bad.err;
    EXPECT_NE(bad.out.find("PASS  01-startup-shutdown"), std::string::npos) << bad.out;
    const CommandResult lintBad =
        RunCommand({kXmllint, "--noout", "--schema", kSchema, (dir_ / "b.xml").string()});
    EXPECT_EQ(lintBad.exitCode, 0) << lintBad.err;
    EXPECT_NE(ReadFile(dir_ / "b.xml").find("<error message=\""), std::string::npos);
}

// Bad campaign input: one line naming what is wrong, exit code 2.
TEST_F(Campaign, BadInputIsOneLineWithExitCodeTwo) {
    const std::string base = "end: 10s\nbuses:\n  - {name: body, database: '" + kExamples +
                             "/body.dbc', nm_nodes: [Gateway]}\nnodes:\n  Gateway:\n"
                             "    actions: [{at: 1s, call: Nm_NetworkRequest}]\n";
    struct Row {
        const char* name;
        std::vector<std::string> args;  // "{s}": the scenario written from text
        std::string text;
        const char* message;
    };
    const std::vector<Row> rows = {
        {"shard zero", {"{s}", "--shard", "0/3"}, base, "--shard: '0/3' is not K/N"},
        {"shard above count", {"{s}", "--shard", "4/3"}, base, "is not K/N"},
        {"unknown run", {"{s}", "--run", "s[t=1s]"}, base, "--run: no run is named 's[t=1s]'"},
        {"key names nothing",
         {"{s}"},
         base +
             "sweep:\n  parameters:\n    t: {key: \"nodes.Gateway.actions[3].at\", values: [1s]}\n",
         "s.yaml:9: sweep: key path 'nodes.Gateway.actions[3].at' names nothing"},
        {"value the scenario refuses",
         {"{s}"},
         base + "sweep:\n  parameters:\n    t: {key: \"nodes.Gateway.actions[0].at\", values: [1s, "
                "-1s]}\n",
         "negative time -1s"},
        {"jitter without seeds",
         {"{s}"},
         base + "sweep: {jitter: {actions: 1ms}}\n",
         "s.yaml:7: sweep: jitter needs seeds"},
        {"range without values",
         {"{s}"},
         base + "sweep:\n  parameters:\n    t: {shift: Gateway, range: {from: 2s, to: 1s, step: "
                "1s}}\n",
         "the range ends before it begins"},
        {"shift past the end",
         {"{s}"},
         base + "sweep:\n  parameters:\n    late: {shift: Gateway, values: [20s]}\n",
         "shift 20s moves a time of Gateway past the end"},
        {"live with a sweep",
         {"{s}", "--live", "--listen", "none"},
         base + "sweep:\n  parameters:\n    late: {shift: Gateway, values: [1s, 2s]}\n",
         "--live runs one run"},
        {"unknown invariant",
         {"{s}"},
         base + "invariants: [sleepy]\n",
         "s.yaml:7: invariants[0]: unknown invariant 'sleepy'"},
        {"misspelt built-in invariant",
         {"{s}"},
         base + "invariants: [silent-in-slep]\n",
         "unknown invariant 'silent-in-slep' (nm, awake-while-requested, asleep-after-release, "
         "silent-in-sleep, repeat-message-ends, faults, silent-while-bus-off, "
         "normal-after-recovery, timeout-before-sleep, or a map {name, node, never|only, from, "
         "to}; did you mean silent-in-sleep?)"},
        {"misspelt state in a rule",
         {"{s}"},
         base + "invariants: [{name: x, node: Gateway, never: bus-slep}]\n",
         "unknown NM state 'bus-slep' (expected bus-sleep, prepare-bus-sleep, ready-sleep, "
         "normal-operation, repeat-message or 1 to 5; did you mean bus-sleep?)"},
        {"state rule without states",
         {"{s}"},
         base + "invariants: [{name: x, node: Gateway}]\n",
         "give exactly one of never"},
    };
    for (const Row& row : rows) {
        const std::string scenario = Write("s.yaml", row.text);
        std::vector<std::string> args;
        for (const std::string& a : row.args) {
            args.push_back(a == "{s}" ? scenario : a);
        }
        args.insert(args.end(), {"--out", "out", "--no-outputs"});
        const CommandResult r = Sim(args);
        EXPECT_EQ(r.exitCode, 2) << row.name << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(row.message), std::string::npos) << row.name << "\n"
                                                                        << r.out << r.err;
    }
}

TEST_F(Campaign, VersionNamesToolModuleAndRevision) {
    const CommandResult r = Sim({"--version"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("kavrel-sim ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("(git "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(": Kavrel (Version "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kavrel::e2e
