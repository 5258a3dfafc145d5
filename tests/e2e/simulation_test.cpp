// The steppable session with the real module: a run in steps is the run in one go, outside
// frames and script calls from the caller reach the module, frame listeners, the stop
// request (from a listener and from another thread), the per-event hook, and the rule of
// one session per process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recording_trace.h"
#include "sim/core/units.h"
#include "sim/output/json_lines_writer.h"
#include "sim/runner/scenario_runner.h"
#include "sim/runner/simulation.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::e2e {
namespace {

namespace fs = std::filesystem;
using runner::Outcome;
using runner::Simulation;
using runner::SimulationOptions;

const std::string kDatabase = KAVREL_EXAMPLES_DIR "/body.dbc";
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000 * kMs;

scenario::Scenario Read(std::string text) {
    for (std::size_t at = text.find("DB"); at != std::string::npos; at = text.find("DB")) {
        text.replace(at, 2, "'" + kDatabase + "'");
    }
    return scenario::ReadScenario(text, "test.yaml", scenario::FileDatabaseLoader());
}

SimulationOptions Options(output::TraceListener* trace = nullptr) {
    SimulationOptions options;
    options.modulePath = KAVREL_MODULE;
    options.trace = trace;
    return options;
}

// Two nodes whose interaction layers are idle: they sleep from about 6 s on.
const char* kSleepyBus =
    "end: 20s\n"
    "buses: [{name: body, database: DB, nm_nodes: [Gateway, BodyCtrl]}]\n"
    "nodes: {Gateway: {il: {active: false}}, BodyCtrl: {il: {active: false}}}\n"
    "expect: [{all_asleep: true}]\n";

scenario::ScriptCall Call(scenario::ScriptFunction function, std::uint32_t value = 0) {
    scenario::ScriptCall call;
    call.function = function;
    call.value = value;
    return call;
}

sim::CanFrame Frame(std::uint32_t id, std::vector<std::uint8_t> data) {
    sim::CanFrame frame;
    frame.id = id;
    frame.dlc = static_cast<std::uint8_t>(data.size());
    std::copy(data.begin(), data.end(), frame.data.begin());
    return frame;
}

// The event log of a run taken in irregular steps (every event of an instant included,
// the same instant asked for twice) is the event log of the run in one go, byte for byte.
TEST(Simulation, ARunInStepsIsTheRunInOneGo) {
    const scenario::Scenario s =
        scenario::ReadScenarioFile(KAVREL_EXAMPLES_DIR "/02-wakeup-by-outside-frame.yaml");
    std::ostringstream whole;
    output::JsonLinesWriter wholeWriter(output::OutputStream::Borrow(whole));
    runner::RunOptions once;
    once.modulePath = KAVREL_MODULE;
    once.trace = &wholeWriter;
    const runner::RunReport expected = runner::RunScenario(s, once);

    std::ostringstream stepped;
    output::JsonLinesWriter steppedWriter(output::OutputStream::Borrow(stepped));
    Simulation simulation(s, Options(&steppedWriter));
    EXPECT_EQ(simulation.Now(), 0);
    std::uint64_t events = simulation.RunUntil(0);
    EXPECT_GT(events, 0u) << "the events at time 0 run";
    events += simulation.RunUntil(0);
    for (std::int64_t step : {std::int64_t{1}, 7 * kMs, 15 * kS - 7 * kMs - 1, kS / 3, 2 * kS}) {
        events += simulation.RunUntil(simulation.Now() + step);
    }
    while (simulation.Now() < s.end) {
        events += simulation.RunUntil(std::min(s.end, simulation.Now() + 1234567 * 3));
    }
    EXPECT_EQ(simulation.Now(), s.end);
    const runner::RunReport report = simulation.Finish();

    EXPECT_EQ(stepped.str(), whole.str());
    EXPECT_EQ(report.events, expected.events);
    EXPECT_EQ(events, expected.events);
    EXPECT_TRUE(report.Succeeded());
    EXPECT_FALSE(report.stopped);
    ASSERT_EQ(report.expectations.size(), expected.expectations.size());
    for (std::size_t i = 0; i < report.expectations.size(); ++i) {
        EXPECT_EQ(report.expectations[i].detail, expected.expectations[i].detail);
    }
}

// Frames from the caller are arbitrated with each other (the lower identifier first),
// traced as coming from no node, and heard by the module: an NM PDU wakes the sleeping
// nodes. Script calls run in the node's context, with their results and buffers.
TEST(Simulation, OutsideFramesAndScriptCallsFromTheCallerReachTheModule) {
    RecordingTrace trace;
    const scenario::Scenario s = Read(kSleepyBus);
    Simulation simulation(s, Options(&trace));
    const int gateway = simulation.FindNode("Gateway").value();
    const int bodyCtrl = simulation.FindNode("body/BodyCtrl").value();
    EXPECT_FALSE(simulation.FindNode("Nobody"));
    EXPECT_EQ(simulation.FindBus("body"), 0);

    simulation.RunUntil(12 * kS);
    EXPECT_EQ(simulation.CallScript(gateway, Call(scenario::ScriptFunction::GetState)).value, 1);
    const std::size_t before = trace.frames.size();
    simulation.InjectFrame(0, 12 * kS, Frame(0x600, {1}));
    simulation.InjectFrame(0, 12 * kS, Frame(0x53F, {0x3F, 0, 0, 0, 0, 0, 0, 0}));
    simulation.RunUntil(12 * kS + 100 * kMs);
    ASSERT_GE(trace.frames.size(), before + 2);
    EXPECT_EQ(trace.frames[before].id, 0x53Fu);
    EXPECT_EQ(trace.frames[before].sender, output::kNoNode);
    EXPECT_TRUE(trace.frames[before].nm);
    EXPECT_EQ(trace.frames[before + 1].id, 0x600u);
    EXPECT_GT(trace.frames[before + 1].timeNs, trace.frames[before].timeNs);

    const runner::ScriptCallOutcome state =
        simulation.CallScript(bodyCtrl, Call(scenario::ScriptFunction::GetState));
    EXPECT_TRUE(state.ok);
    EXPECT_EQ(state.value, 5) << "woken into repeat-message";
    EXPECT_EQ(
        simulation.CallScript(bodyCtrl, Call(scenario::ScriptFunction::GetLocalNodeIdentifier))
            .value,
        2);
    const runner::ScriptCallOutcome name =
        simulation.CallScript(gateway, Call(scenario::ScriptFunction::GetNodeName, 33));
    EXPECT_EQ(std::string(name.bytes.begin(), name.bytes.end()), "Gateway");
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "Nm_GetState() = 5"),
              trace.lines.end());
    ASSERT_FALSE(trace.scriptCalls.empty());
    EXPECT_EQ(trace.scriptCalls.back().timeNs, simulation.Now());

    EXPECT_THROW(simulation.InjectFrame(0, simulation.Now() - 1, Frame(0x600, {})),
                 std::invalid_argument);
    EXPECT_THROW(simulation.InjectFrame(1, simulation.Now(), Frame(0x600, {})),
                 std::invalid_argument);
    sim::CanFrame tooLong = Frame(0x600, {});
    tooLong.dlc = 9;
    EXPECT_THROW(simulation.InjectFrame(0, simulation.Now(), tooLong), std::invalid_argument);
    sim::CanFrame tooWide = Frame(0x800, {});
    EXPECT_THROW(simulation.InjectFrame(0, simulation.Now(), tooWide), std::invalid_argument);
    EXPECT_THROW(simulation.CallScript(2, Call(scenario::ScriptFunction::GetState)),
                 std::invalid_argument);
    EXPECT_THROW(simulation.RunUntil(simulation.Now() - 1), std::invalid_argument);
    EXPECT_THROW(simulation.RunUntil(sim::kMaxEndNs + 1), std::invalid_argument);
    simulation.Finish();
}

// Every outside sender is known by its origin when its frame ends, even when two send the
// same frame at the same time; a node's frame has none.
TEST(Simulation, EachFrameNamesItsOutsideSender) {
    const scenario::Scenario s = Read(kSleepyBus);
    Simulation simulation(s, Options());
    const int client = simulation.AddOrigin("client");
    const int tap = simulation.AddOrigin("tap");
    EXPECT_NE(client, output::kScenarioOrigin);
    EXPECT_NE(client, tap);
    std::vector<int> origins;
    std::vector<int> nodeFrameOrigins;
    simulation.AddFrameListener([&](const output::FrameEvent& f) {
        if (f.sender != output::kNoNode) {
            nodeFrameOrigins.push_back(f.origin);
        } else if (f.can.id == 0x600) {
            origins.push_back(f.origin);
        }
    });
    const sim::CanFrame frame = Frame(0x600, {1, 2});
    const std::int64_t at = 50'000'000;
    simulation.InjectFrame(0, at, frame, tap);
    simulation.InjectFrame(0, at, frame);
    simulation.InjectFrame(0, at, frame, client);
    simulation.InjectFrame(0, at + 10'000'000, frame, tap);
    EXPECT_THROW(simulation.InjectFrame(0, at, frame, tap + 1), std::invalid_argument);
    EXPECT_THROW(simulation.InjectFrame(0, at, frame, output::kNoOrigin), std::invalid_argument);
    simulation.RunUntil(s.end);
    simulation.Finish();
    EXPECT_EQ(origins, (std::vector<int>{tap, output::kScenarioOrigin, client, tap}));
    ASSERT_FALSE(nodeFrameOrigins.empty());
    for (int origin : nodeFrameOrigins) {
        EXPECT_EQ(origin, output::kNoOrigin);
    }
}

// A frame listener sees each frame as the writers do, after them; a stop requested there
// ends the run at that very event, and every later RunUntil runs nothing.
TEST(Simulation, AStopFromAFrameListenerEndsTheRunAtThatEvent) {
    RecordingTrace trace;
    const scenario::Scenario s = Read(kSleepyBus);
    Simulation simulation(s, Options(&trace));
    std::vector<RecordedFrame> seen;
    const int counter = simulation.AddFrameListener([&](const output::FrameEvent& f) {
        EXPECT_EQ(trace.frames.size(), seen.size() + 1) << "the writers see it first";
        seen.push_back(RecordedFrame{
            f.timeNs, f.bus, f.can.id, f.can.extended,
            std::vector<std::uint8_t>(f.can.data.begin(), f.can.data.begin() + f.can.dlc), f.sender,
            f.nmPdu});
    });
    std::int64_t stoppedAt = -1;
    simulation.AddFrameListener([&](const output::FrameEvent& f) {
        if (seen.size() == 3) {
            stoppedAt = f.timeNs;
            simulation.RequestStop();
            EXPECT_THROW(simulation.RunUntil(s.end), std::logic_error);
        }
    });
    simulation.RunUntil(s.end);
    EXPECT_TRUE(simulation.StopRequested());
    EXPECT_EQ(simulation.Now(), stoppedAt);
    EXPECT_EQ(trace.frames.size(), 3u);
    EXPECT_EQ(simulation.RunUntil(s.end), 0u);
    EXPECT_EQ(simulation.Now(), stoppedAt);
    simulation.RemoveFrameListener(counter);

    const runner::RunReport report = simulation.Finish();
    EXPECT_TRUE(report.stopped);
    EXPECT_FALSE(report.aborted);
    EXPECT_EQ(report.endNs, stoppedAt);
    EXPECT_EQ(trace.finishedAt, stoppedAt);
    ASSERT_EQ(report.expectations.size(), 1u);
    EXPECT_EQ(report.expectations[0].outcome, Outcome::Skipped);
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].timeNs, trace.frames[i].timeNs);
        EXPECT_EQ(seen[i].id, trace.frames[i].id);
        EXPECT_EQ(seen[i].data, trace.frames[i].data);
        EXPECT_EQ(seen[i].sender, trace.frames[i].sender);
    }
}

// From another thread: RunUntil of a run planned for a year returns soon after the
// request, not at its end.
TEST(Simulation, AStopFromAnotherThreadEndsALongRun) {
    const scenario::Scenario s = Read(
        "end: 10000h\n"
        "buses: [{name: body, database: DB, nm_nodes: [Gateway]}]\n"
        "inject: [{at: 0, id: 0x100, period: 1ms}]\n");
    Simulation simulation(s, Options());
    std::thread stopper([&simulation] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        simulation.RequestStop();
    });
    const std::uint64_t events = simulation.RunUntil(s.end);
    stopper.join();
    EXPECT_GT(events, 0u);
    EXPECT_LT(simulation.Now(), s.end);
    EXPECT_TRUE(simulation.Finish().stopped);
}

// The hook is told the time of every event before it runs, and may add an event before
// it; without a hook nothing is called.
TEST(Simulation, TheBeforeEventHookSeesEveryEventInTimeOrder) {
    RecordingTrace trace;
    const scenario::Scenario s = Read(kSleepyBus);
    Simulation simulation(s, Options(&trace));
    std::vector<std::int64_t> times;
    std::size_t injectedAt = 0;
    simulation.SetBeforeEvent([&](std::int64_t next) {
        EXPECT_GE(next, simulation.Now());
        times.push_back(next);
        // Before the first event after 1 s: a frame from outside, due right now, so that
        // the hook is asked again for the earlier event.
        if (injectedAt == 0 && next > kS) {
            injectedAt = times.size() - 1;
            simulation.InjectFrame(0, simulation.Now(), Frame(0x7FF, {0xAA}));
        }
    });
    const std::uint64_t events = simulation.RunUntil(2 * kS);
    ASSERT_GT(injectedAt, 0u);
    EXPECT_EQ(times.size(), events + 1);
    EXPECT_LT(times[injectedAt + 1], times[injectedAt]);
    times.erase(times.begin() + static_cast<std::ptrdiff_t>(injectedAt));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_LE(times.back(), 2 * kS);
    EXPECT_TRUE(std::any_of(trace.frames.begin(), trace.frames.end(),
                            [](const RecordedFrame& f) { return f.id == 0x7FF; }));

    simulation.SetBeforeEvent({});
    const std::size_t calls = times.size();
    EXPECT_GT(simulation.RunUntil(4 * kS), 0u);
    EXPECT_EQ(times.size(), calls);
    simulation.Finish();
}

// One session per process: a second open is refused while the first is open, and works
// once it has been finished or dropped. A session dropped without Finish ends the
// measurement and removes its staged module copy.
TEST(Simulation, OneSessionAtATime) {
    const scenario::Scenario s =
        Read(std::string(kSleepyBus) + "ini: {FEATURES: {NM_PDU_LENGTH: 4}}\n");
    {
        Simulation first(s, Options());
        EXPECT_THROW(Simulation(s, Options()), runner::SessionInUse);
        first.RunUntil(kS);
        first.Finish();
        EXPECT_THROW(first.Now(), std::logic_error);
        EXPECT_THROW(first.Finish(), std::logic_error);
    }
    // The staged copy goes to a temporary directory of this test's own.
    const fs::path temp =
        fs::path(testing::TempDir()) / ("kavrel_session_tmp_" + std::to_string(::getpid()));
    fs::remove_all(temp);
    fs::create_directories(temp);
    const char* savedTmp = std::getenv("TMPDIR");
    const std::string saved = savedTmp != nullptr ? savedTmp : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    {
        Simulation dropped(s, Options());
        EXPECT_FALSE(fs::is_empty(temp));
        dropped.RunUntil(3 * kS);
    }
    EXPECT_TRUE(fs::is_empty(temp));
    if (savedTmp != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    fs::remove_all(temp);
    Simulation again(s, Options());
    EXPECT_TRUE(again.RunUntil(s.end) > 0);
    EXPECT_TRUE(again.Finish().Succeeded());
}

}  // namespace
}  // namespace kavrel::e2e
