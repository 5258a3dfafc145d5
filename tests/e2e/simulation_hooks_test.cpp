// What the session offers a caller that steps it from outside (the Python package):
// script callbacks of its own on the nodes, which the module calls like the scenario's; a
// pause that ends one RunUntil after the current event without stopping the run; and the
// nodes' states read without a trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recording_trace.h"
#include "sim/runner/simulation.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::e2e {
namespace {

using runner::Simulation;
using runner::SimulationOptions;
using scenario::Callback;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000 * kMs;

scenario::Scenario Read(std::string text) {
    const std::string database = "'" KAVREL_EXAMPLES_DIR "/body.dbc'";
    for (std::size_t at = text.find("DB"); at != std::string::npos; at = text.find("DB")) {
        text.replace(at, 2, database);
    }
    return scenario::ReadScenario(text, "test.yaml", scenario::FileDatabaseLoader());
}

// Two nodes whose interaction layers are idle: they sleep from about 6 s on.
const char* kSleepyBus =
    "end: 20s\n"
    "buses: [{name: body, database: DB, nm_nodes: [Gateway, BodyCtrl]}]\n"
    "nodes: {Gateway: {il: {active: false}}, BodyCtrl: {il: {active: false}}}\n";

struct HookCall {
    int node;
    Callback callback;
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint8_t> bytes;
};

// Defines the given callbacks on every node and records each call with its arguments.
class RecordingHooks final : public runner::ScriptCallbackHooks {
  public:
    explicit RecordingHooks(std::vector<std::pair<int, Callback>> defined)
        : defined_(std::move(defined)) {}

    bool Defines(int node, Callback callback) const override {
        return std::find(defined_.begin(), defined_.end(), std::make_pair(node, callback)) !=
               defined_.end();
    }
    void Called(int node, Callback callback, const sim::ScriptArgs& args) override {
        HookCall call{node, callback, {}, {}};
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (!args[i].array) {
                call.numbers.push_back(args[i].value);
            } else if (const auto* bytes = args[i].Elements<std::uint8_t>()) {
                call.bytes.assign(bytes, bytes + args[i].count);
            }
        }
        calls.push_back(call);
    }

    std::vector<HookCall> calls;

  private:
    std::vector<std::pair<int, Callback>> defined_;
};

SimulationOptions Options(output::TraceListener* trace, runner::ScriptCallbackHooks* hooks) {
    SimulationOptions options;
    options.modulePath = KAVREL_MODULE;
    options.trace = trace;
    options.callbackHooks = hooks;
    return options;
}

sim::CanFrame NmPdu(std::uint32_t id, std::uint8_t nodeId, std::uint8_t cbv) {
    sim::CanFrame frame;
    frame.id = id;
    frame.dlc = 8;
    frame.data = {nodeId, cbv, 0xA1, 0xA2, 0, 0, 0, 0};
    return frame;
}

// A hooked callback is an ordinary script function to the module: it is looked up, called
// with the module's arguments and traced, and it replaces the default reaction (BodyCtrl's
// Nm_NetworkStartInd: no passive start-up, so an NM PDU leaves it asleep while Gateway
// wakes). Nm_StateChangeNotification reaches the hooks on every node without being
// defined for them, and is not traced as the script's callback then.
TEST(SimulationHooks, HookedCallbacksAreTheNodesScriptCallbacks) {
    RecordingTrace trace;
    const scenario::Scenario s = Read(kSleepyBus);
    RecordingHooks hooks({{1, Callback::NetworkStartInd}, {1, Callback::PduRxInd}});
    Simulation simulation(s, Options(&trace, &hooks));
    simulation.RunUntil(12 * kS);
    ASSERT_EQ(simulation.ReadState(0), 1);
    ASSERT_EQ(simulation.ReadState(1), 1);
    hooks.calls.clear();
    trace.callbacks.clear();

    simulation.InjectFrame(0, 12 * kS, NmPdu(0x53F, 0x3F, 0x01));
    simulation.RunUntil(12 * kS + 100 * kMs);
    EXPECT_EQ(simulation.ReadState(0), 5) << "Gateway starts passively by default";
    EXPECT_EQ(simulation.ReadState(1), 1) << "the hooked Nm_NetworkStartInd replaces that";

    const auto of = [&](int node, Callback callback) {
        std::vector<HookCall> found;
        std::copy_if(hooks.calls.begin(), hooks.calls.end(), std::back_inserter(found),
                     [&](const HookCall& c) { return c.node == node && c.callback == callback; });
        return found;
    };
    // Every NM PDU BodyCtrl receives in bus-sleep, the outside one and then Gateway's.
    const std::vector<HookCall> received = of(1, Callback::PduRxInd);
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(of(1, Callback::NetworkStartInd).size(), received.size());
    EXPECT_EQ(received[0].numbers, (std::vector<std::uint32_t>{0x53F, 0x3F, 1}))
        << "canId, nodeId, repeatMessageRequest";
    EXPECT_EQ(received[0].bytes, (std::vector<std::uint8_t>{0x3F, 1, 0xA1, 0xA2, 0, 0, 0, 0}));
    EXPECT_EQ(received[1].numbers[0], 0x501u) << "then Gateway's";
    const std::vector<HookCall> gatewayStates = of(0, Callback::StateChangeNotification);
    ASSERT_FALSE(gatewayStates.empty());
    EXPECT_EQ(gatewayStates[0].numbers, (std::vector<std::uint32_t>{1, 5}));
    EXPECT_TRUE(of(0, Callback::PduRxInd).empty()) << "not defined for Gateway";

    std::vector<std::string> traced;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < trace.callbacks.size(); ++i) {
        traced.push_back(std::to_string(trace.callbacks[i].node) + " " + trace.callbacks[i].name);
        expected.push_back(i % 2 == 0 ? "1 Nm_PduRxInd" : "1 Nm_NetworkStartInd");
    }
    EXPECT_EQ(traced.size(), 2 * received.size());
    EXPECT_EQ(traced, expected);
    simulation.Finish();
}

// A pause ends the running RunUntil after the event that asked for it, at that event's
// time; unlike a stop it leaves the next RunUntil alone. Outside a run it does nothing,
// and a stop requested in the same event stays.
TEST(SimulationHooks, APauseEndsOneRunUntilAtThatEvent) {
    RecordingTrace trace;
    const scenario::Scenario s = Read(kSleepyBus);
    Simulation simulation(s, Options(&trace, nullptr));
    std::int64_t pausedAt = -1;
    bool stopToo = false;
    simulation.AddFrameListener([&](const output::FrameEvent& f) {
        if (trace.frames.size() == 3 || trace.frames.size() == 5) {
            pausedAt = f.timeNs;
            simulation.RequestPause();
            if (stopToo) {
                simulation.RequestStop();
            }
        }
    });
    simulation.RunUntil(s.end);
    EXPECT_EQ(simulation.Now(), pausedAt);
    EXPECT_EQ(trace.frames.size(), 3u);
    EXPECT_FALSE(simulation.StopRequested());

    simulation.RequestPause();  // outside a run: nothing
    simulation.RunUntil(pausedAt + 1);
    EXPECT_EQ(simulation.Now(), pausedAt + 1);

    stopToo = true;
    simulation.RunUntil(s.end);
    EXPECT_EQ(trace.frames.size(), 5u);
    EXPECT_EQ(simulation.Now(), pausedAt);
    EXPECT_TRUE(simulation.StopRequested());
    EXPECT_EQ(simulation.RunUntil(s.end), 0u) << "the stop stays";
    EXPECT_TRUE(simulation.Finish().stopped);
}

// ReadState is the report's own look: no script call in the trace, no echo.
TEST(SimulationHooks, ReadingAStateLeavesNoTrace) {
    RecordingTrace trace;
    const scenario::Scenario s = Read(kSleepyBus);
    Simulation simulation(s, Options(&trace, nullptr));
    simulation.RunUntil(100 * kMs);
    const std::size_t lines = trace.lines.size();
    EXPECT_EQ(simulation.ReadState(0), 5);
    EXPECT_TRUE(trace.scriptCalls.empty());
    EXPECT_EQ(trace.lines.size(), lines);
    EXPECT_THROW(simulation.ReadState(2), std::invalid_argument);
    simulation.Finish();
}

}  // namespace
}  // namespace kavrel::e2e
