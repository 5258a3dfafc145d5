// Recorded traffic replayed: the candump log and the pcap that one run writes replay into
// another run, each frame at its shifted time with identifier, length and data intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "recording_trace.h"
#include "sim/core/input_error.h"
#include "sim/output/candump_writer.h"
#include "sim/output/pcap_writer.h"
#include "sim/output/trace_fanout.h"
#include "sim/runner/scenario_runner.h"
#include "sim/scenario/log_replay.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDatabase = KAVREL_EXAMPLES_DIR "/body.dbc";
constexpr std::int64_t kShiftTo = 5'000'000'000;

// startTimeNs: the run's start time when it is not the default (as --start-time gives it).
runner::RunReport RunText(const std::string& text, const std::string& name,
                          output::TraceListener& trace,
                          std::optional<std::int64_t> startTimeNs = std::nullopt) {
    scenario::Scenario s = scenario::ReadScenario(text, name, scenario::FileDatabaseLoader());
    if (startTimeNs) {
        scenario::PlaceRecordedReplays(s, *startTimeNs);
    }
    runner::RunOptions options;
    options.modulePath = KAVREL_MODULE;
    options.trace = &trace;
    return runner::RunScenario(s, options);
}

class Replay : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(testing::TempDir()) / "kavrel_e2e_replay";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The recorded run: NM PDUs, IL frames of the database, and outside frames of
        // every length, standard and extended.
        output::TraceFanout fanout;
        fanout.Add(std::make_unique<output::CandumpWriter>(
            output::OutputStream::OpenFile(dir_ / "candump.log", false)));
        fanout.Add(std::make_unique<output::PcapWriter>(
            output::OutputStream::OpenFile(dir_ / "trace.pcap", true)));
        fanout.Add(std::make_unique<RecordingTraceForward>(recorded_));
        RunText(
            "end: 6s\n"
            "buses: [{name: body, database: '" +
                kDatabase +
                "', nm_nodes: [Gateway, DoorFL]}]\n"
                "nodes:\n"
                "  Gateway: {il: {events: [{at: 1s, active: false}]}}\n"
                "  DoorFL: {il: {frames: database, events: [{at: 1s, active: false}]}}\n"
                "inject:\n"
                "  - {at: 500ms, id: 0x7FF}\n"
                "  - {at: 700ms, id: 0x1ABCDEF, extended: true, data: \"01 02 03 04 05 06 07 "
                "08\"}\n"
                "  - {at: 900ms, id: 0x10, data: [0xA5], period: 10ms, count: 8}\n",
            (dir_ / "a.yaml").string(), fanout);
        ASSERT_GT(recorded_.frames.size(), 20u);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A fan-out owns its writers, so the recording is forwarded to from one it owns.
    struct RecordingTraceForward final : output::TraceListener {
        explicit RecordingTraceForward(RecordingTrace& to) : to_(to) {}
        void Begin(const output::RunInfo& run) override { to_.Begin(run); }
        void OnFrame(const output::FrameEvent& frame) override { to_.OnFrame(frame); }
        RecordingTrace& to_;
    };

    fs::path dir_;
    RecordingTrace recorded_;
};

TEST_F(Replay, ACandumpLogAndAPcapOfOneRunReplayIntoAnother) {
    for (const char* log : {"candump.log", "trace.pcap"}) {
        SCOPED_TRACE(log);
        RecordingTrace replayed;
        const runner::RunReport report =
            RunText("end: 12s\nbuses: [{name: body, database: '" + kDatabase +
                        "', nm_nodes: []}]\ninject:\n  - {replay: " + log + ", at: 5s}\n",
                    (dir_ / "b.yaml").string(), replayed);
        EXPECT_TRUE(report.problems.empty()) << testing::PrintToString(report.problems);
        ASSERT_EQ(replayed.frames.size(), recorded_.frames.size());
        const std::int64_t first = recorded_.frames.front().timeNs;
        for (std::size_t i = 0; i < replayed.frames.size(); ++i) {
            SCOPED_TRACE(i);
            const RecordedFrame& a = recorded_.frames[i];
            const RecordedFrame& b = replayed.frames[i];
            // The recorded times are whole microseconds at this bit rate, so the candump
            // log's six decimals lose nothing either.
            EXPECT_EQ(b.timeNs, a.timeNs - first + kShiftTo);
            EXPECT_EQ(b.id, a.id);
            EXPECT_EQ(b.extended, a.extended);
            EXPECT_EQ(b.data, a.data);
            EXPECT_EQ(b.sender, output::kNoNode);
        }
    }
}

// at: recorded reads a log against the run's start time: kavrel-sim's own candump log
// (wall-clock times from the default start time) replays at the times it was recorded at,
// and at times moved by as much when the run starts earlier; a log timed from 0 (as
// kavrel-sim wrote them before) plays at its times as they stand.
TEST_F(Replay, AtRecordedCountsFromTheRunsStartTime) {
    std::ofstream(dir_ / "from-zero.log") << "(0.500000) body 7FF#\n(1.250000) body 010#A5\n";
    const std::int64_t first = recorded_.frames.front().timeNs;
    struct Case {
        const char* name;
        const char* log;
        std::optional<std::int64_t> startTimeNs;
        std::vector<std::int64_t> expectedFirstTwo;
    };
    const std::int64_t second = recorded_.frames[1].timeNs;
    const std::vector<Case> cases = {
        {"own log, default start time", "candump.log", std::nullopt, {first, second}},
        {"own log, a run that starts 2 s earlier",
         "candump.log",
         output::kDefaultStartTimeNs - 2'000'000'000,
         {first + 2'000'000'000, second + 2'000'000'000}},
        {"a log timed from 0", "from-zero.log", std::nullopt, {500'000'000, 1'250'000'000}},
        {"a log timed from 0, another start time",
         "from-zero.log",
         output::kDefaultStartTimeNs + 86'400'000'000'000,
         {500'000'000, 1'250'000'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTrace replayed;
        const runner::RunReport report =
            RunText("end: 12s\nbuses: [{name: body, database: '" + kDatabase +
                        "', nm_nodes: []}]\ninject:\n  - {replay: " + c.log + ", at: recorded}\n",
                    (dir_ / "b.yaml").string(), replayed, c.startTimeNs);
        EXPECT_TRUE(report.problems.empty()) << testing::PrintToString(report.problems);
        ASSERT_GE(replayed.frames.size(), 2u);
        EXPECT_EQ(replayed.frames[0].timeNs, c.expectedFirstTwo[0]);
        EXPECT_EQ(replayed.frames[1].timeNs, c.expectedFirstTwo[1]);
    }
}

// A log whose times lie on another day than the run's start time would play long after
// the end: refused with the scenario's line, before the run, whether the reader or the
// run's own start time finds it.
TEST_F(Replay, AtRecordedRefusesALogOfAnotherDay) {
    std::ofstream(dir_ / "2015.log") << "(1436509052.249713) body 044#2A366C2BBA\n";
    const std::string text = "end: 12s\nbuses: [{name: body, database: '" + kDatabase +
                             "', nm_nodes: []}]\ninject:\n  - {replay: LOG, at: recorded}\n";
    const auto errorOf = [&](const std::string& log, std::optional<std::int64_t> start) {
        std::string scenario = text;
        scenario.replace(scenario.find("LOG"), 3, log);
        try {
            scenario::Scenario s = scenario::ReadScenario(scenario, (dir_ / "b.yaml").string(),
                                                          scenario::FileDatabaseLoader());
            if (start) {
                scenario::PlaceRecordedReplays(s, *start);
            }
        } catch (const InputError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    const std::string where =
        (dir_ / "b.yaml").string() + ":4: inject[0]: the first frame of log '";
    EXPECT_EQ(errorOf("2015.log", std::nullopt).rfind(where, 0), 0u)
        << errorOf("2015.log", std::nullopt);
    // kavrel-sim's own log in a run that starts a day later: its times lie before that start.
    const std::string later =
        errorOf("candump.log", output::kDefaultStartTimeNs + 86'400'000'000'000);
    EXPECT_EQ(later.rfind(where, 0), 0u) << later;
    EXPECT_NE(later.find("(give at: TIME to play the log from then)"), std::string::npos) << later;
}

// Frames of a replayed log that the bus could not carry before the end are counted as a
// problem, which fails the run: 2000 frames of one instant on a 500 kbit/s bus for 100 ms.
TEST_F(Replay, FramesTheBusCouldNotCarryBeforeTheEndAreAProblem) {
    {
        std::ofstream log(dir_ / "burst.log");
        for (int i = 0; i < 2000; ++i) {
            log << "(1704067200.000000) body 010#00112233445566\n";
        }
    }
    RecordingTrace replayed;
    const runner::RunReport report =
        RunText("end: 1100ms\nbuses: [{name: body, database: '" + kDatabase +
                    "', nm_nodes: []}]\ninject:\n  - {replay: burst.log, at: 1s}\n",
                (dir_ / "b.yaml").string(), replayed);
    ASSERT_GT(replayed.frames.size(), 100u);
    ASSERT_LT(replayed.frames.size(), 2000u);
    ASSERT_EQ(report.problems.size(), 1u) << testing::PrintToString(report.problems);
    EXPECT_EQ(report.problems[0],
              "replay of " + (dir_ / "burst.log").lexically_normal().generic_string() + ": " +
                  std::to_string(2000 - replayed.frames.size()) +
                  " frames due by 1.1s not carried before the end (the bus could not carry the "
                  "log's traffic; at most 16 of them wait)");
    EXPECT_FALSE(report.Succeeded());
}

}  // namespace
}  // namespace kavrel::e2e
