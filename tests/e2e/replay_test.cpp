// Recorded traffic replayed: the candump log and the pcap that one run writes replay into
// another run, each frame at its shifted time with identifier, length and data intact.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "recording_trace.h"
#include "sim/output/candump_writer.h"
#include "sim/output/pcap_writer.h"
#include "sim/output/trace_fanout.h"
#include "sim/runner/scenario_runner.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kDatabase = KAVREL_EXAMPLES_DIR "/body.dbc";
constexpr std::int64_t kShiftTo = 5'000'000'000;

runner::RunReport RunText(const std::string& text, const std::string& name,
                          output::TraceListener& trace) {
    const scenario::Scenario s = scenario::ReadScenario(text, name, scenario::FileDatabaseLoader());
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

}  // namespace
}  // namespace kavrel::e2e
