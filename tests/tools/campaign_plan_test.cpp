// The campaign's plan and names without running anything: the one rule that turns a run
// name into a folder, the runs a selection picks (all, a shard, one), and the share of a
// Slurm array task.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/campaign/run_directory.h"
#include "sim/campaign/run_plan.h"

namespace kavrel::campaign {
namespace {

TEST(RunDirectoryName, KeepsPlainNamesAndEscapesEverythingElseInjectively) {
    struct Row {
        std::string name;
        std::string folder;
    };
    const std::vector<Row> rows = {
        {"wakeup-race[t=6.1s,seed=1]", "wakeup-race[t=6.1s,seed=1]"},
        {"s[n=a/../../x]", "s[n=a%2F.%2E%2F.%2E%2Fx]"},
        {"..", "%2E%2E"},
        {".hidden", "%2Ehidden"},
        {"a..b", "a.%2Eb"},
        {"back\\slash", "back%5Cslash"},
        {"100%", "100%25"},
        {"tab\there", "tab%09here"},
        {"space and~tilde", "space%20and%7Etilde"},
        {"über", "%C3%BCber"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RunDirectoryName(row.name), row.folder) << row.name;
    }
    // Names that escaping could confuse stay apart.
    std::set<std::string> folders;
    for (const std::string name : {"a/b", "a%2Fb", "a%252Fb", "a.b", "a%2Eb"}) {
        EXPECT_TRUE(folders.insert(RunDirectoryName(name)).second) << name;
    }
}

TEST(RunDirectoryName, LongNamesAreCutWithAHashOfTheWhole) {
    const std::string longName(400, 'x');
    const std::string other = longName + "y";
    const std::string folder = RunDirectoryName(longName);
    EXPECT_LE(folder.size(), kMaxRunDirectoryBytes);
    EXPECT_NE(folder, RunDirectoryName(other));
    EXPECT_EQ(folder.substr(folder.size() - 17, 1), "~");
    // A cut never splits an escape.
    const std::string slashes = RunDirectoryName(std::string(200, '/'));
    EXPECT_LE(slashes.size(), kMaxRunDirectoryBytes);
    const std::string kept = slashes.substr(0, slashes.find('~'));
    EXPECT_EQ(kept.size() % 3, 0u) << slashes;
    EXPECT_EQ(RunDirectory("out", "s[n=../x]"), std::filesystem::path("out/s[n=.%2E%2Fx]"));
    EXPECT_FALSE(LiesInside("out", "out/../x"));
    EXPECT_FALSE(LiesInside("out", "out"));
    EXPECT_TRUE(LiesInside("out/", "out/a"));
}

TEST(RunSelection, PicksEveryNthRunTheNamedOneOrAll) {
    auto chosen = [](const RunSelection& s, std::uint64_t total) {
        std::vector<std::uint64_t> picked;
        for (std::uint64_t i = s.Next(0, total); i < total; i = s.Next(i + 1, total)) {
            picked.push_back(i);
        }
        EXPECT_EQ(picked.size(), s.Count(total));
        return picked;
    };
    EXPECT_EQ(chosen({}, 4), (std::vector<std::uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(chosen({std::nullopt, Shard{2, 3}}, 8), (std::vector<std::uint64_t>{1, 4, 7}));
    EXPECT_EQ(chosen({std::nullopt, Shard{3, 3}}, 8), (std::vector<std::uint64_t>{2, 5}));
    EXPECT_EQ(chosen({std::nullopt, Shard{5, 5}}, 3), (std::vector<std::uint64_t>{}));
    EXPECT_EQ(chosen({5, std::nullopt}, 8), (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(chosen({5, Shard{1, 2}}, 8), (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(chosen({5, Shard{2, 2}}, 8), (std::vector<std::uint64_t>{}));
    EXPECT_EQ(chosen({8, std::nullopt}, 8), (std::vector<std::uint64_t>{}));  // not found
}

TEST(ShardOfSlurmArray, TakesTheTasksPlaceInAContiguousArray) {
    struct Row {
        std::map<std::string, std::string> env;
        std::optional<Shard> shard;
        const char* why;
    };
    const std::vector<Row> rows = {
        {{{"SLURM_ARRAY_TASK_ID", "1"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_MAX", "3"},
          {"SLURM_ARRAY_TASK_COUNT", "3"}},
         Shard{1, 3},
         ""},
        {{{"SLURM_ARRAY_TASK_ID", "2"},
          {"SLURM_ARRAY_TASK_MIN", "0"},
          {"SLURM_ARRAY_TASK_MAX", "2"},
          {"SLURM_ARRAY_TASK_COUNT", "3"},
          {"SLURM_ARRAY_TASK_STEP", "1"}},
         Shard{3, 3},
         ""},
        {{{"SLURM_ARRAY_TASK_ID", "1"},
          {"SLURM_ARRAY_TASK_MIN", "1"},
          {"SLURM_ARRAY_TASK_MAX", "9"},
          {"SLURM_ARRAY_TASK_COUNT", "3"}},
         std::nullopt,
         "not one range of indices with step 1"},
        {{{"SLURM_ARRAY_TASK_MIN", "1"}}, std::nullopt, "SLURM_ARRAY_TASK_ID is not set"},
    };
    static const std::map<std::string, std::string>* current = nullptr;
    for (const Row& row : rows) {
        current = &row.env;
        std::string why;
        const std::optional<Shard> shard = ShardOfSlurmArray(
            [](const char* name) -> const char* {
                const auto found = current->find(name);
                return found == current->end() ? nullptr : found->second.c_str();
            },
            why);
        ASSERT_EQ(shard.has_value(), row.shard.has_value()) << why;
        if (shard) {
            EXPECT_EQ(shard->index, row.shard->index);
            EXPECT_EQ(shard->count, row.shard->count);
        } else {
            EXPECT_NE(why.find(row.why), std::string::npos) << why;
        }
    }
}

}  // namespace
}  // namespace kavrel::campaign
