// Planning a campaign's runs: a run without a sweep is built from the scenario read while
// planning, so a run reads its scenario file and databases once.
#include "sim/campaign/run_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sim/core/input_error.h"

namespace kavrel::campaign {
namespace {

namespace fs = std::filesystem;

class RunPlan : public testing::Test {
  protected:
    RunPlan() : dir_(fs::path(testing::TempDir()) / ("run_plan_" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
        for (const char* name : {"01-startup-shutdown.yaml", "body.dbc"}) {
            fs::copy_file(fs::path(KAVREL_EXAMPLES) / name, dir_ / name,
                          fs::copy_options::overwrite_existing);
        }
    }
    ~RunPlan() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(RunPlan, ARunWithoutSweepIsBuiltFromThePlannedScenarioAndRereadOnlyWhenDropped) {
    const std::string file = (dir_ / "01-startup-shutdown.yaml").string();
    FilePlan plan(file);
    ASSERT_EQ(plan.Count(), 1u);
    PlannedRun run = plan.At(0);
    ASSERT_NE(run.scenario, nullptr);
    const scenario::Scenario planned = *run.scenario;

    // Neither the scenario nor its database is there any more: building the run must not
    // read them again.
    fs::remove(dir_ / "01-startup-shutdown.yaml");
    fs::remove(dir_ / "body.dbc");
    const scenario::Scenario built = BuildRunScenario(run);
    EXPECT_EQ(built.name, planned.name);
    EXPECT_EQ(built.end, planned.end);
    EXPECT_EQ(built.nodes.size(), planned.nodes.size());

    plan.DropScenario();
    EXPECT_EQ(plan.At(0).scenario, nullptr);
    EXPECT_THROW(BuildRunScenario(plan.At(0)), InputError);
}

}  // namespace
}  // namespace kavrel::campaign
