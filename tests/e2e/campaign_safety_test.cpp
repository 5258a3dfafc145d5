// Campaigns that cannot hurt the machine, each with the input that once did: sweeps whose
// runs would share a name (each child ran a campaign of its own, without end), values
// that named folders outside --out, a plan too large to hold, signals to the campaign by
// pid, and single runs killed or interrupted twice. Every command runs inside a process
// bound (tests/e2e/bounded_command.h), so a regression fails here and nowhere else.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/bounded_command.h"

namespace kavrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSim = KAVREL_SIM_EXE;
const std::string kExamples = KAVREL_EXAMPLES_DIR;

std::string Base(const std::string& end) {
    return "end: " + end + "\nbuses:\n  - {name: body, database: '" + kExamples +
           "/body.dbc', nm_nodes: [Gateway]}\nnodes:\n  Gateway:\n"
           "    actions: [{at: 1s, call: Nm_NetworkRequest}]\n";
}

class CampaignSafety : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("kavrel_safety_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
    }
    void TearDown() override { fs::remove_all(dir_); }

    BoundedCommand::Setting Setting() const {
        return {dir_.string(), {{"TMPDIR", (dir_ / "tmp").string()}}, 64};
    }
    BoundedResult Sim(std::vector<std::string> args) const {
        args.insert(args.begin(), kSim);
        BoundedResult r = RunBounded(args, Setting(), 60s);
        EXPECT_FALSE(r.boundHit) << "the command hit the process bound (" << r.how << ")";
        EXPECT_EQ(r.leftOver, 0) << "processes outlived the command";
        return r;
    }
    std::string Write(const std::string& name, const std::string& text) const {
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return name;
    }
    // Everything under dir (relative paths), to show that nothing was written.
    std::vector<std::string> Tree(const fs::path& dir) const {
        std::vector<std::string> entries;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
            entries.push_back(fs::relative(e.path(), dir).string());
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    fs::path dir_;
};

// The bound itself: a program that starts processes without end is stopped at the bound,
// reported, and leaves nothing behind (this is what a campaign regression would meet).
TEST(ProcessBound, StopsARunawayAndLeavesNothing) {
    BoundedCommand runaway(
        {"/bin/sh", "-c", "i=0; while [ $i -lt 500 ]; do sleep 30 & i=$((i+1)); done; wait"},
        {"", {}, 16});
    const BoundedResult r = runaway.Wait(30s);
    EXPECT_TRUE(r.boundHit) << r.how;
    EXPECT_EQ(runaway.Processes(), 0);
}

// Sweeps and files whose runs would share a name: refused with exit code 2 before
// anything starts (the child of a campaign once matched both by name and ran a campaign
// of its own, one --out deeper, until the machine had no processes left).
TEST_F(CampaignSafety, RunsThatWouldShareANameAreRefusedBeforeAnythingStarts) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        const char* message;
    };
    const std::string sweep = "sweep:\n  parameters:\n";
    const std::vector<Row> rows = {
        {"repeated shift value",
         {{"s.yaml", Base("10s") + sweep + "    late: {shift: Gateway, values: [1s, 1s]}\n"}},
         {"s.yaml"},
         "s.yaml:9: sweep.parameters.late: value '1s' is given twice"},
        {"repeated key value",
         {{"s.yaml", Base("10s") + sweep +
                         "    t: {key: \"nodes.Gateway.actions[0].at\", values: [2s, 3s, 2s]}\n"}},
         {"s.yaml"},
         "value '2s' is given twice (two runs would have one name)"},
        {"value with a comma",
         {{"s.yaml", Base("10s") + sweep + "    t: {key: \"end\", values: [\"1s,x=2\"]}\n"}},
         {"s.yaml"},
         "holds ','"},
        {"one stem in two folders",
         {{"a/s.yaml", Base("10s")}, {"b/s.yaml", Base("10s")}},
         {"a/s.yaml", "b/s.yaml"},
         "a/s.yaml and b/s.yaml both name their runs 's'"},
        {"one file given twice", {{"s.yaml", Base("10s")}}, {"s.yaml", "s.yaml"}, "both name"},
        {"a file named like a run of a sweep",
         {{"s.yaml", Base("10s") + sweep + "    late: {shift: Gateway, values: [1s]}\n"},
          {"s[late=1s].yaml", Base("10s")}},
         {"s.yaml", "s[late=1s].yaml"},
         "reads like a run of the sweep in s.yaml"},
    };
    for (const Row& row : rows) {
        fs::remove_all(dir_ / "out");
        for (const auto& [name, text] : row.files) {
            Write(name, text);
        }
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--out", "out", "-j", "8"});
        const BoundedResult r = Sim(args);
        EXPECT_EQ(r.exitCode, 2) << row.name << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out")) << row.name;
    }
}

// Names from the scenario never reach outside --out: a sweep value with a path in it (as a
// test-control request's bus, and as a plain value) gives a folder of its own inside --out.
TEST_F(CampaignSafety, SweepValuesNeverNameAPathOutsideOut) {
    fs::create_directories(dir_ / "deep" / "er");
    Write("escaped-run/keep.txt", "mine");
    Write("s.yaml",
          Base("3s") +
              "test_control:\n  - {at: 2s, do: request, bus: body}\n"
              "sweep:\n  parameters:\n"
              "    b: {key: \"test_control[0].bus\", values: [\"a/../../../../escaped-run\", "
              "body]}\n"
              "    e: {key: \"end\", values: [3s, \"../../escaped-run\"]}\n");
    const BoundedResult r = Sim({"s.yaml", "--out", "deep/er/out", "--outputs", "candump"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;  // the odd end is refused by its runs
    EXPECT_EQ(Tree(dir_ / "escaped-run"), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(
        Tree(dir_ / "deep"),
        (std::vector<std::string>{
            "er",
            "er/out",
            "er/out/campaign.json",
            "er/out/s[b=a%2F.%2E%2F.%2E%2F.%2E%2F.%2E%2Fescaped-run,e=.%2E%2F.%2E%2Fescaped-run]",
            "er/out/s[b=a%2F.%2E%2F.%2E%2F.%2E%2F.%2E%2Fescaped-run,e=.%2E%2F.%2E%2Fescaped-run]/"
            "result.json",
            "er/out/s[b=a%2F.%2E%2F.%2E%2F.%2E%2F.%2E%2Fescaped-run,e=3s]",
            "er/out/s[b=a%2F.%2E%2F.%2E%2F.%2E%2F.%2E%2Fescaped-run,e=3s]/candump.log",
            "er/out/s[b=a%2F.%2E%2F.%2E%2F.%2E%2F.%2E%2Fescaped-run,e=3s]/result.json",
            "er/out/s[b=body,e=.%2E%2F.%2E%2Fescaped-run]",
            "er/out/s[b=body,e=.%2E%2F.%2E%2Fescaped-run]/result.json",
            "er/out/s[b=body,e=3s]",
            "er/out/s[b=body,e=3s]/candump.log",
            "er/out/s[b=body,e=3s]/result.json",
        }));
}

// The plan is counted, not built: a product beyond the limit is refused at once, naming
// it; a list of a million runs streams in little memory.
TEST_F(CampaignSafety, HugePlansAreRefusedAndLongListsStream) {
    std::string ranges = "sweep:\n  parameters:\n";
    for (const char* p : {"a", "b", "c"}) {
        ranges += std::string("    ") + p +
                  ": {shift: Gateway, range: {from: 0s, to: 99999ms, step: 1ms}}\n";
    }
    Write("huge.yaml", Base("300s") + ranges);
    const BoundedResult huge = Sim({"huge.yaml", "--list"});
    EXPECT_EQ(huge.exitCode, 2) << huge.err;
    EXPECT_NE(huge.err.find("the campaign plans 1000000000000000 runs (huge.yaml: 100000 x "
                            "100000 x 100000), more than the 10000000"),
              std::string::npos)
        << huge.err;

    std::string hundred = "sweep:\n  parameters:\n";
    for (const char* p : {"a", "b", "c"}) {
        hundred += std::string("    ") + p +
                   ": {shift: Gateway, range: {from: 0s, to: 99ms, step: 1ms}}\n";
    }
    Write("m.yaml", Base("300s") + hundred);
    const BoundedResult list = Sim({"m.yaml", "--list", "--shard", "2/2"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 500000);
    EXPECT_EQ(list.out.substr(0, 22), "m[a=0s,b=0s,c=1ms]\nm[a");
#ifndef __SANITIZE_ADDRESS__
    // (Under AddressSanitizer freed memory is held in quarantine: the figure says nothing.)
    EXPECT_LT(list.maxRssKb, 100 * 1024) << "a list of 10^6 runs took " << list.maxRssKb << " KB";
#endif
}

// A signal to the campaign's process (CI timeouts, timeout(1)) stops every run as a single
// run stops; the campaign prints its total and exits 128 + the signal within seconds. A
// campaign killed outright takes its runs with it within a second. No run outlives it.
TEST_F(CampaignSafety, SignalsToTheCampaignEndEveryRun) {
    Write("long.yaml", Base("8000000s") +
                           "sweep:\n  parameters:\n    late: {shift: Gateway, values: [0s, 1s, "
                           "2s, 3s, 4s, 5s]}\n");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        BoundedCommand campaign({kSim, "long.yaml", "--out", "out", "-j", "3", "--no-outputs"},
                                Setting());
        for (int i = 0; i < 200 && campaign.Processes() < 4; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(campaign.Processes(), 4) << "the campaign and its three runs";
        std::this_thread::sleep_for(300ms);
        const auto sent = std::chrono::steady_clock::now();
        campaign.Signal(signal);
        const BoundedResult r = campaign.Wait(20s, 1s);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_FALSE(r.boundHit);
        EXPECT_EQ(r.leftOver, 0) << "signal " << signal << ": runs outlived the campaign";
        if (signal == SIGKILL) {
            EXPECT_EQ(r.signal, SIGKILL);
            continue;
        }
        EXPECT_LT(seconds, 6.0) << "signal " << signal;
        EXPECT_EQ(r.exitCode, 128 + signal) << r.out << r.err;
        EXPECT_NE(r.out.find("Total         3 runs: 0 passed, 0 failed, 0 errors, 3 stopped"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("; 3 not started"), std::string::npos) << r.out;
    }
}

// Single runs: SIGHUP stops a run as SIGTERM does (complete outputs, exit 129); a second
// Ctrl-C ends it at once and still leaves no staging folder and no module copy; a staging
// folder left by a run killed outright is removed, with a note, by the next run there.
TEST_F(CampaignSafety, SingleRunsLeaveNothingHalfDone) {
    const std::string ini = "ini: |\n  [TIMER]\n  CANNM_MSG_CYCLE_TIME=500\n";
    Write("long.yaml", Base("8000000s") + ini);
    auto interrupted = [&](const std::vector<int>& signals) {
        BoundedCommand run({kSim, "long.yaml", "--out", "out", "--outputs", "candump,report"},
                           Setting());
        std::this_thread::sleep_for(700ms);
        for (int signal : signals) {
            run.Signal(signal);
        }
        return run.Wait(20s);
    };
    auto staging = [&] {
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_ / "out", ec)) {
            if (e.path().filename().string().rfind(".kavrel-sim-partial-", 0) == 0) {
                left.push_back(e.path().filename().string());
            }
        }
        return left;
    };

    const BoundedResult hup = interrupted({SIGHUP});
    EXPECT_EQ(hup.exitCode, 129) << hup.err;
    EXPECT_NE(hup.err.find("interrupted by SIGHUP at "), std::string::npos) << hup.err;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / "report.html"));
    EXPECT_TRUE(staging().empty());
    EXPECT_TRUE(Tree(dir_ / "tmp").empty());

    fs::remove_all(dir_ / "out");
    const BoundedResult twice = interrupted({SIGINT, SIGINT});
    EXPECT_TRUE(twice.signal == SIGINT || twice.exitCode == 130) << twice.err;
    EXPECT_TRUE(staging().empty());
    EXPECT_TRUE(Tree(dir_ / "tmp").empty()) << "the module copy stayed";

    const BoundedResult killed = interrupted({SIGKILL});
    EXPECT_EQ(killed.signal, SIGKILL);
    ASSERT_EQ(staging().size(), 1u);
    const std::string left = staging().front();
    Write("short.yaml", Base("2s"));
    const BoundedResult next = Sim({"short.yaml", "--out", "out", "--outputs", "candump"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_NE(next.err.find("note: removed out/" + left +
                            ", left by a run that ended without "
                            "finishing"),
              std::string::npos)
        << next.err;
    EXPECT_TRUE(staging().empty());
}

// The total counts what happened: a file that cannot be read is an error beside the runs,
// and a run that fails is a failure, each counted once.
TEST_F(CampaignSafety, TheTotalCountsErrorsApart) {
    Write("bad.yaml", "end: 1s\nbuses: []\nsweep: {}\n");
    Write("good.yaml", Base("3s"));
    Write("failing.yaml", Base("3s") + "expect:\n  - {at: 2s, node: Gateway, state: bus-sleep}\n");
    const BoundedResult r = Sim({"bad.yaml", "good.yaml", "failing.yaml", "--out", "out"});
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("ERROR bad\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Total         3 runs: 1 passed, 1 failed, 1 errors"), std::string::npos)
        << r.out;
}

// A full disk leaves nothing behind: neither an empty campaign folder (--out) nor an empty
// or partial JUnit report, nor a partial result of a campaign's run (--result-file, which
// the campaign would read as the run's outcome). The disk is a 16 KiB tmpfs filled to the last
// byte, mounted in a user and mount namespace of the test's own (no root needed; skipped where the
// system allows no such namespace).
TEST_F(CampaignSafety, AFullDiskLeavesNoEmptyFolderNoEmptyJunitReportNoPartialResult) {
    Write("c.yaml",
          Base("2s") + "sweep:\n  parameters:\n    late: {shift: Gateway, values: [0s, 1s]}\n");
    fs::create_directories(dir_ / "full");
    const std::string script =
        "mount -t tmpfs -o size=16k tmpfs full || exit 77\n"
        "dd if=/dev/zero of=full/fill bs=4k 2>/dev/null\n"
        "\"$0\" c.yaml --out full/new/out --no-outputs --quiet; echo \"out: exit $?\"\n"
        "\"$0\" c.yaml --out campaign --no-outputs --quiet --junit full/report.xml; "
        "echo \"junit: exit $?\"\n"
        "\"$0\" c.yaml --plan-index 1 --out child --no-outputs --quiet "
        "--result-file full/result.json; echo \"result: exit $?\"\n"
        "ls -A full\n";
    const std::string unshare = "/usr/bin/unshare";  // util-linux
    if (!fs::exists(unshare)) {
        GTEST_SKIP() << unshare << " not found";
    }
    const BoundedResult r =
        RunBounded({unshare, "--user", "--map-root-user", "--mount", "/bin/sh", "-c", script, kSim},
                   Setting(), 60s);
    if (r.exitCode == 77 || r.err.rfind("unshare:", 0) == 0) {
        GTEST_SKIP() << "no mount namespace of our own here: " << r.err;
    }
    EXPECT_FALSE(r.boundHit);
    // The runs themselves ran (into campaign/); only the report could not be written.
    EXPECT_EQ(r.out.rfind("out: exit 2\nTotal         2 runs: 2 passed, 0 failed, 0 errors (", 0),
              0u)
        << r.out << r.err;
    EXPECT_TRUE(r.out.ends_with(" jobs)\njunit: exit 2\nresult: exit 2\nfill\n")) << r.out;
    EXPECT_NE(r.err.find("kavrel-sim: cannot write full/new/out/campaign.json"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("kavrel-sim: JUnit report: cannot write full/report.xml"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("kavrel-sim: cannot write full/result.json"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kavrel::e2e
