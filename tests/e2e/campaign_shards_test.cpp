// A campaign spread over shards (the tasks of a Slurm array, CI jobs) and put together
// again: the shards' results merged into one account that names what is missing, a
// campaign submitted again with --missing-only running only what has no result, and the
// merged outcome the same as the campaign run in one go, byte for byte per run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/bounded_command.h"

namespace kavrel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kSim = KAVREL_SIM_EXE;
const std::string kRace = KAVREL_EXAMPLES_DIR "/campaigns/wakeup-race.yaml";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of text that begin with prefix, without it, up to two spaces.
std::set<std::string> RunsOf(const std::string& text, const std::string& prefix) {
    std::set<std::string> runs;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            const std::string rest = line.substr(prefix.size());
            runs.insert(rest.substr(0, rest.find("  ")));
        }
    }
    return runs;
}

class CampaignShards : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) /
               ("kavrel_shards_" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    BoundedResult Sim(std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::string>> env = {}) const {
        args.insert(args.begin(), kSim);
        BoundedResult r = RunBounded(args, {dir_.string(), std::move(env), 64}, 60s);
        EXPECT_FALSE(r.boundHit) << "the command hit the process bound (" << r.how << ")";
        EXPECT_EQ(r.leftOver, 0) << "processes outlived the command";
        return r;
    }
    static std::vector<std::pair<std::string, std::string>> ArrayTask(int id) {
        return {{"SLURM_ARRAY_TASK_ID", std::to_string(id)},
                {"SLURM_ARRAY_TASK_MIN", "4"},
                {"SLURM_ARRAY_TASK_MAX", "6"},
                {"SLURM_ARRAY_TASK_COUNT", "3"}};
    }

    fs::path dir_;
};

TEST_F(CampaignShards, ShardsMergeIntoTheWholeCampaignAndResumeWhatIsMissing) {
    const BoundedResult local = Sim({kRace, "--out", "local", "-j", "4", "--outputs", "candump"});
    ASSERT_EQ(local.exitCode, 1) << local.out << local.err;
    const BoundedResult third = Sim({kRace, "--list", "--shard", "3/3"});

    // Two of three array tasks ran (indices 4 to 6: the first two), into one folder.
    for (int id : {4, 5}) {
        const BoundedResult task = Sim(
            {kRace, "--shard", "slurm", "--out", "shared", "--outputs", "candump"}, ArrayTask(id));
        EXPECT_LE(task.exitCode, 1) << task.out << task.err;
    }
    const BoundedResult partial = Sim({"merge", "shared"});
    EXPECT_EQ(partial.exitCode, 2) << partial.out << partial.err;
    std::set<std::string> expectedMissing;
    std::istringstream names(third.out);
    for (std::string name; std::getline(names, name);) {
        expectedMissing.insert(name);
    }
    EXPECT_EQ(RunsOf(partial.out, "MISSING "), expectedMissing) << partial.out;
    EXPECT_NE(partial.out.find("; 4 of 12 planned runs missing"), std::string::npos) << partial.out;

    // Submitted again: only the missing runs run.
    const BoundedResult resumed =
        Sim({kRace, "--out", "shared", "--missing-only", "--outputs", "candump"});
    EXPECT_EQ(resumed.exitCode, 1) << resumed.out << resumed.err;
    EXPECT_EQ(RunsOf(resumed.out, "PASS  ").size() + RunsOf(resumed.out, "FAIL  ").size(), 4u)
        << resumed.out;
    EXPECT_NE(resumed.out.find("; 8 kept from earlier results (--missing-only)"), std::string::npos)
        << resumed.out;

    // Merged: the same runs, outcomes and bytes as the campaign run in one go.
    const BoundedResult merged = Sim({"merge", "shared", "--junit", "merged.xml"});
    EXPECT_EQ(merged.exitCode, local.exitCode) << merged.out << merged.err;
    EXPECT_EQ(RunsOf(merged.out, "PASS  "), RunsOf(local.out, "PASS  "));
    EXPECT_EQ(RunsOf(merged.out, "FAIL  "), RunsOf(local.out, "FAIL  "));
    EXPECT_NE(merged.out.find("; 0 of 12 planned runs missing"), std::string::npos) << merged.out;
    for (const std::string& run : RunsOf(local.out, "FAIL  ")) {
        EXPECT_EQ(ReadFile(dir_ / "shared" / run / "candump.log"),
                  ReadFile(dir_ / "local" / run / "candump.log"))
            << run;
    }
    EXPECT_NE(ReadFile(dir_ / "merged.xml").find("<testsuites name=\"kavrel-sim\" tests="),
              std::string::npos);

    // Nothing left to do: a second resume runs nothing and answers as before.
    const BoundedResult again = Sim({kRace, "--out", "shared", "--missing-only"});
    EXPECT_EQ(again.exitCode, 1) << again.out;
    EXPECT_NE(again.out.find("; 12 kept from earlier results"), std::string::npos) << again.out;
}

TEST_F(CampaignShards, ArrayTasksOutsideOneContiguousArrayAreRefused) {
    struct Row {
        std::vector<std::pair<std::string, std::string>> env;
        const char* message;
    };
    const std::vector<Row> rows = {
        {{}, "--shard slurm: SLURM_ARRAY_TASK_ID is not set"},
        {{{"SLURM_ARRAY_TASK_ID", "3"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_MAX", "5"},
          {"SLURM_ARRAY_TASK_COUNT", "3"},
          {"SLURM_ARRAY_TASK_STEP", "2"}},
         "the array is not one range of indices with step 1"},
        {{{"SLURM_ARRAY_TASK_ID", "x"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_MAX", "3"},
          {"SLURM_ARRAY_TASK_COUNT", "3"}},
         "SLURM_ARRAY_TASK_ID='x' is not a number"},
    };
    for (const Row& row : rows) {
        std::vector<std::pair<std::string, std::string>> env = row.env;
        for (const char* name : {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN",
                                 "SLURM_ARRAY_TASK_MAX", "SLURM_ARRAY_TASK_COUNT"}) {
            if (std::none_of(env.begin(), env.end(),
                             [&](const auto& e) { return e.first == name; })) {
                env.push_back({name, ""});
            }
        }
        const BoundedResult r = Sim({kRace, "--shard", "slurm", "--out", "out"}, env);
        EXPECT_EQ(r.exitCode, 2) << row.message;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
}

}  // namespace
}  // namespace kavrel::e2e
