// The scenario runner with the real module: what it defines in the nodes' scripts (and
// what it must leave undefined), what it observes and hands to the trace, how timed
// steps reach the module, and how a measurement the module aborts is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "recording_trace.h"
#include "sim/database/dbc_reader.h"
#include "sim/runner/preflight_check.h"
#include "sim/runner/scenario_runner.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::e2e {
namespace {

namespace fs = std::filesystem;
using runner::Outcome;
using runner::RunReport;

const std::string kDatabase = KAVREL_EXAMPLES_DIR "/body.dbc";
constexpr std::int64_t kS = 1'000'000'000;

// Scenario text with "DB" standing for the example database.
scenario::Scenario Read(std::string text) {
    for (std::size_t at = text.find("DB"); at != std::string::npos; at = text.find("DB")) {
        text.replace(at, 2, "'" + kDatabase + "'");
    }
    return scenario::ReadScenario(text, "test.yaml", scenario::FileDatabaseLoader());
}

RunReport RunWith(const scenario::Scenario& s, RecordingTrace& trace) {
    runner::RunOptions options;
    options.modulePath = KAVREL_MODULE;
    options.trace = &trace;
    return runner::RunScenario(s, options);
}

bool HasIlCall(const RecordingTrace& t, int node, const std::string& what) {
    return std::any_of(t.ilCalls.begin(), t.ilCalls.end(),
                       [&](const RecordedCall& c) { return c.node == node && c.name == what; });
}

std::size_t FramesAfter(const RecordingTrace& t, std::uint32_t id, std::int64_t from) {
    return std::count_if(t.frames.begin(), t.frames.end(),
                         [&](const RecordedFrame& f) { return f.id == id && f.timeNs >= from; });
}

int FinalState(const RunReport& r, const std::string& node) {
    for (const runner::NodeSummary& n : r.nodes) {
        if (n.name == node) {
            return n.finalState;
        }
    }
    return -1;
}

// Only callbacks the scenario defines exist in a node's script: the module's default
// reaction to prepare-bus-sleep (stopping the IL) must stay unless the script replaces it.
TEST(ScenarioRunner, DefinesOnlyTheCallbacksTheScenarioAsksFor) {
    struct Case {
        const char* name;
        const char* gatewayCallbacks;
        bool gatewayIlStopped;
    };
    for (const Case& c : {Case{"default reaction", "", true},
                          Case{"replaced by an empty callback",
                               "    callbacks: {Nm_PrepareBusSleepModeInd: []}\n", false}}) {
        SCOPED_TRACE(c.name);
        RecordingTrace trace;
        const RunReport report = RunWith(
            Read("end: 20s\n"
                 "buses: [{name: body, database: DB, nm_nodes: [Gateway, BodyCtrl]}]\n"
                 "nodes:\n"
                 "  Gateway:\n"
                 "    il: {frames: [{id: 0x100, cycle: 100ms}], events: [{at: 1s, active: no}]}\n" +
                 std::string(c.gatewayCallbacks) +
                 "  BodyCtrl: {il: {events: [{at: 1s, active: no}]}}\n"),
            trace);
        EXPECT_EQ(FinalState(report, "Gateway"), 1);
        EXPECT_EQ(HasIlCall(trace, 0, "IlStop"), c.gatewayIlStopped);
        EXPECT_TRUE(HasIlCall(trace, 1, "IlStop"));
        // The application frame of the IL ends with the IL, or goes on in bus sleep.
        EXPECT_EQ(FramesAfter(trace, 0x100, 12 * kS) > 0, !c.gatewayIlStopped);
        const bool callbackSeen = std::any_of(
            trace.callbacks.begin(), trace.callbacks.end(),
            [](const RecordedCall& x) { return x.name == "Nm_PrepareBusSleepModeInd"; });
        EXPECT_EQ(callbackSeen, !c.gatewayIlStopped);
    }
}

// A state expectation reads the state after everything due at its time, so an
// expectation at the very nanosecond of a change already sees the new state.
TEST(ScenarioRunner, StateIsReadAfterTheEventsDueAtItsTime) {
    const std::string base =
        "end: 10s\n"
        "buses: [{name: body, database: DB, nm_nodes: [Gateway]}]\n"
        "nodes: {Gateway: {il: true}}\n";
    RecordingTrace first;
    RunWith(Read(base), first);
    auto change = std::find_if(first.states.begin(), first.states.end(),
                               [](const RecordedState& s) { return s.from == 5 && s.to == 4; });
    ASSERT_NE(change, first.states.end());
    const std::string at = std::to_string(change->timeNs);
    const std::string before = std::to_string(change->timeNs - 1);

    RecordingTrace second;
    const RunReport report = RunWith(
        Read(base + "expect:\n" + "  - {state: normal-operation, node: Gateway, at: " + at +
             "ns}\n" + "  - {state: repeat-message, node: Gateway, at: " + before + "ns}\n"),
        second);
    ASSERT_EQ(report.expectations.size(), 2u);
    for (const runner::ExpectationResult& e : report.expectations) {
        EXPECT_EQ(e.outcome, Outcome::Passed) << e.description << ": " << e.detail;
    }
    // Reading the states for the expectations is not part of the node's script.
    EXPECT_TRUE(second.scriptCalls.empty());
}

// Arrays go both ways through the function table: the user data a script sets appears
// in the node's next NM PDU, and a callback's data array is the received frame.
TEST(ScenarioRunner, ScriptCallsAndCallbacksCarryTheirArguments) {
    RecordingTrace trace;
    const RunReport report =
        RunWith(Read("end: 3s\n"
                     "buses: [{name: body, database: DB, nm_nodes: [Gateway, BodyCtrl]}]\n"
                     "nodes:\n"
                     "  Gateway:\n"
                     "    il: true\n"
                     "    actions: [{at: 1s, call: Nm_SetUserData, args: [[0xA1, 0xB2, 0xC3]]}]\n"
                     "  BodyCtrl:\n"
                     "    il: true\n"
                     "    callbacks: {Nm_PduRxInd: [Nm_GetNodeIdentifier]}\n"),
                trace);
    EXPECT_TRUE(report.problems.empty());

    auto next = std::find_if(trace.frames.begin(), trace.frames.end(),
                             [](const RecordedFrame& f) { return f.id == 0x501 && f.timeNs > kS; });
    ASSERT_NE(next, trace.frames.end());
    EXPECT_EQ(next->sender, 0);
    EXPECT_TRUE(next->nm);
    EXPECT_EQ(std::vector<std::uint8_t>(next->data.begin() + 2, next->data.begin() + 5),
              (std::vector<std::uint8_t>{0xA1, 0xB2, 0xC3}));
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "Nm_SetUserData([A1 B2 C3], 3)"),
              trace.lines.end());

    // BodyCtrl hears every Gateway PDU; each callback makes one call whose result is the
    // sender's node identifier.
    std::size_t gatewayPdus = 0;
    for (const RecordedCall& rx : trace.callbacks) {
        ASSERT_EQ(rx.name, "Nm_PduRxInd");
        ASSERT_EQ(rx.node, 1);
        ASSERT_EQ(rx.numbers.size(), 3u);  // canId, nodeId, repeatMessageRequest
        auto frame = std::find_if(trace.frames.begin(), trace.frames.end(), [&](const auto& f) {
            return f.timeNs == rx.timeNs && f.id == rx.numbers[0];
        });
        ASSERT_NE(frame, trace.frames.end());
        EXPECT_EQ(rx.numbers[1], frame->data[0]);
        EXPECT_EQ(rx.bytes, frame->data);
        gatewayPdus += rx.numbers[0] == 0x501 ? 1 : 0;
    }
    EXPECT_EQ(gatewayPdus, FramesAfter(trace, 0x501, 0));
    ASSERT_EQ(trace.scriptCalls.size(), trace.callbacks.size() + 1);
    for (const RecordedCall& call : trace.scriptCalls) {
        if (call.name == "Nm_GetNodeIdentifier") {
            EXPECT_TRUE(call.result == 1 || call.result == 2) << call.result;
        }
    }
}

// Every callback a scenario defines is found by the module (same name and signature) and
// called with its arguments; DoorFL's script defines all nine and lives through a whole
// cycle: woken by a PDU, it requests the network, sees a Repeat Message Request, is left
// alone in Normal Operation (remote sleep) and finally sleeps.
TEST(ScenarioRunner, EveryDefinedCallbackIsFoundAndCalledWithItsArguments) {
    std::string callbacks;
    for (const scenario::CallbackInfo& info : scenario::Callbacks()) {
        callbacks +=
            "      " + std::string(info.name) +
            (info.callback == scenario::Callback::NetworkStartInd ? ": [Nm_NetworkRequest]\n"
                                                                  : ": []\n");
    }
    RecordingTrace trace;
    const RunReport report =
        RunWith(Read("end: 40s\n"
                     "buses: [{name: body, database: DB, nm_nodes: [Gateway, BodyCtrl, DoorFL]}]\n"
                     "nodes:\n"
                     "  Gateway:\n"
                     "    il: {events: [{at: 8s, active: false}]}\n"
                     "    actions: [{at: 5s, call: Nm_RepeatMessageRequest}]\n"
                     "  BodyCtrl: {il: {events: [{at: 8s, active: false}]}}\n"
                     "  DoorFL:\n"
                     "    actions: [{at: 20s, call: Nm_NetworkRelease}]\n"
                     "    callbacks:\n" +
                     callbacks + "expect: [{all_asleep: true}]\n"),
                trace);
    EXPECT_TRUE(report.Succeeded());
    // Numeric arguments and whether a byte array comes with them.
    const std::map<std::string, std::pair<std::size_t, bool>> shapes = {
        {"Nm_PrepareBusSleepModeInd", {0, false}},
        {"Nm_NetworkModeInd", {0, false}},
        {"Nm_BusSleepModeInd", {0, false}},
        {"Nm_PduRxInd", {3, true}},
        {"Nm_PreSendInd", {1, true}},
        {"Nm_RemoteSleepInd", {1, false}},
        {"Nm_ControlBitVectorInd", {2, false}},
        {"Nm_NetworkStartInd", {0, false}},
        {"Nm_StateChangeNotification", {2, false}}};
    std::map<std::string, int> seen;
    for (const RecordedCall& c : trace.callbacks) {
        ASSERT_EQ(c.node, 2) << c.name;
        ASSERT_EQ(shapes.count(c.name), 1u) << c.name;
        EXPECT_EQ(c.numbers.size(), shapes.at(c.name).first) << c.name;
        EXPECT_EQ(!c.bytes.empty(), shapes.at(c.name).second) << c.name;
        if (c.name == "Nm_PreSendInd") {
            EXPECT_EQ(c.numbers[0], 8);  // the PDU length, passed by reference
            EXPECT_EQ(c.bytes.size(), 8u);
        }
        if (c.name == "Nm_RemoteSleepInd") {
            EXPECT_EQ(c.numbers[0], seen[c.name] == 0 ? 1 : 0) << "indicated, then cleared";
        }
        if (c.name == "Nm_ControlBitVectorInd") {
            EXPECT_EQ(c.numbers[0], 1);  // Gateway's node identifier
            EXPECT_EQ(c.numbers[1] & 1, 1);
        }
        seen[c.name]++;
    }
    for (const auto& [name, shape] : shapes) {
        EXPECT_GT(seen[name], 0) << name << " was never called";
    }
    // The state notifications the callback saw are the state changes the trace reports.
    std::size_t doorStates = 0;
    for (const RecordedState& st : trace.states) {
        doorStates += st.node == 2 ? 1 : 0;
    }
    EXPECT_EQ(doorStates, static_cast<std::size_t>(seen["Nm_StateChangeNotification"]));
}

// Test-control requests are routed by bus name through the module's service; injected
// frames come from no node.
TEST(ScenarioRunner, TestControlSwitchesTheNamedBusOnly) {
    RecordingTrace trace;
    const RunReport report =
        RunWith(Read("end: 12s\n"
                     "buses:\n"
                     "  - {name: body, database: DB, nm_nodes: [Gateway, BodyCtrl]}\n"
                     "  - {name: cabin, database: DB, nm_nodes: [DoorFL, DoorFR]}\n"
                     "inject: [{at: 500ms, bus: body, id: 0x7A0, data: '01 02', period: 10ms, "
                     "count: 7}]\n"
                     "test_control:\n"
                     "  - {at: 1s, do: request, bus: cabin}\n"
                     "  - {at: 5s, do: release, bus: cabin}\n"
                     "expect:\n"
                     "  - {state: repeat-message, node: DoorFR, at: 2s}\n"
                     "  - {state: bus-sleep, node: Gateway, at: 2s}\n"
                     "  - {frames: 0x503, bus: cabin, min: 1}\n"
                     "  - {frames: 0x503, bus: body, count: 0}\n"
                     "  - {message: 'Test control: RequestNetwork(bus cabin, node (all)) = 2'}\n"
                     "  - {all_asleep: true}\n"),
                trace);
    for (const runner::ExpectationResult& e : report.expectations) {
        EXPECT_EQ(e.outcome, Outcome::Passed) << e.description << ": " << e.detail;
    }
    std::vector<std::int64_t> injected;
    for (const RecordedFrame& f : trace.frames) {
        EXPECT_EQ(f.bus, f.id == 0x7A0 ? 0 : 1);
        if (f.id == 0x7A0) {
            EXPECT_EQ(f.sender, output::kNoNode);
            EXPECT_FALSE(f.nm);
            injected.push_back(f.timeNs);
        } else {
            EXPECT_TRUE(f.sender == 2 || f.sender == 3) << f.sender;
        }
    }
    ASSERT_EQ(injected.size(), 7u);
    EXPECT_EQ(injected.back() - injected.front(), 60'000'000);
}

// A node the module cannot configure makes it abort the measurement at its start: the
// run reports the abort, and what the run never reached fails rather than passes. (The
// runner's own check refuses such a network before it runs; here it is let through.)
TEST(ScenarioRunner, AnAbortedMeasurementIsReportedAndFailsTheExpectations) {
    const std::string dbc =
        "VERSION \"\"\nBU_: A B\n"
        "BA_DEF_ \"NmAsrBaseAddress\" HEX 0 2047;\n"
        "BA_DEF_ \"NmAsrMessageCount\" INT 1 512;\n"
        "BA_DEF_ BU_ \"NmAsrNodeIdentifier\" HEX 0 255;\n"
        "BA_ \"NmAsrBaseAddress\" 1024;\nBA_ \"NmAsrMessageCount\" 32;\n"
        "BA_ \"NmAsrNodeIdentifier\" BU_ A 1;\n";
    const scenario::Scenario s = scenario::ReadScenario(
        "end: 10s\nbuses: [{name: body, database: ab.dbc}]\nnodes: {A: {il: true}, B: {il: "
        "true}}\nexpect: [{state: normal-operation, node: A, at: 5s}, {message: 'Error:'}]\n",
        "ab.yaml", [&](const std::string& path) { return database::ReadDatabase(dbc, path); });
    RecordingTrace refused;
    EXPECT_THROW(RunWith(s, refused), runner::PreflightError);
    RecordingTrace trace;
    runner::RunOptions options;
    options.modulePath = KAVREL_MODULE;
    options.trace = &trace;
    options.checkNetwork = false;
    const RunReport report = runner::RunScenario(s, options);
    EXPECT_TRUE(report.aborted);
    EXPECT_FALSE(report.Succeeded());
    EXPECT_EQ(report.endNs, 0);
    EXPECT_NE(
        std::find(report.problems.begin(), report.problems.end(), "B: InitMeasurement returned 7"),
        report.problems.end())
        << testing::PrintToString(report.problems);
    ASSERT_EQ(report.expectations.size(), 2u);
    EXPECT_EQ(report.expectations[0].outcome, Outcome::Failed);
    EXPECT_EQ(report.expectations[0].detail, "not reached: the measurement was aborted at 0s");
    EXPECT_EQ(report.expectations[1].outcome, Outcome::Passed);
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(),
                        "Error: Cannot find attribute NmAsrNodeIdentifier for node B!"),
              trace.lines.end());
    EXPECT_EQ(trace.finishedAt, 0);
}

// A callback whose calls make the module call it again (Nm_NetworkModeInd calling
// Nm_PassiveStartUp while the node is still in Bus-Sleep re-enters the start-up) used to
// recurse until the stack overflowed. The nesting is bounded: the run stops there with a
// problem, and a later RunUntil does nothing.
TEST(ScenarioRunner, CallbacksThatReenterWithoutEndStopTheRunInsteadOfOverflowing) {
    const scenario::Scenario s = Read(
        "end: 5s\nbuses: [{name: body, database: DB, nm_nodes: [Gateway, BodyCtrl]}]\n"
        "nodes:\n  Gateway:\n    il: {active: false}\n"
        "    actions: [{at: 100ms, call: Nm_PassiveStartUp}]\n"
        "    callbacks: {Nm_NetworkModeInd: [Nm_PassiveStartUp]}\n"
        "  BodyCtrl: {il: {active: false}}\n");
    RecordingTrace trace;
    const RunReport report = RunWith(s, trace);
    EXPECT_TRUE(report.aborted);
    EXPECT_FALSE(report.Succeeded());
    EXPECT_LT(report.endNs, 5 * kS);
    ASSERT_EQ(report.problems.size(), 1u) << testing::PrintToString(report.problems);
    EXPECT_EQ(report.problems[0].rfind("callbacks nested more than 64 deep: Gateway's "
                                       "Nm_NetworkModeInd at ",
                                       0),
              0u)
        << report.problems[0];
}

// A message cycle time of 0 used to re-arm the node's message timer at the same instant for
// ever: the run never ended and the bus's queue grew without bound. From the database (a
// default of 0 inside its own definition's range) or from Kavrel.INI (the database
// defines no cycle time), the module now refuses the node and the run ends at once. The
// runner's own check refuses the database's 0 before the run; here it is let through to
// see the module's answer.
TEST(ScenarioRunner, ACycleTimeOfZeroRefusesTheNodeAndTheRunEnds) {
    const std::string network =
        "VERSION \"\"\nBU_: A\n"
        "BA_DEF_ \"NmAsrBaseAddress\" HEX 0 2047;\n"
        "BA_DEF_ \"NmAsrMessageCount\" INT 1 512;\n"
        "BA_DEF_ BU_ \"NmAsrNodeIdentifier\" HEX 0 255;\n"
        "BA_ \"NmAsrBaseAddress\" 1024;\nBA_ \"NmAsrMessageCount\" 32;\n"
        "BA_ \"NmAsrNodeIdentifier\" BU_ A 1;\n";
    const struct {
        const char* name;
        std::string dbc;
        std::string ini;
        bool refusedBeforeTheRun;
    } cases[] = {
        {"database default",
         network + "BA_DEF_ \"NmAsrCanMsgCycleTime\" INT 0 65535;\n"
                   "BA_DEF_DEF_ \"NmAsrCanMsgCycleTime\" 0;\n",
         "", true},
        {"Kavrel.INI", network, "ini: {TIMER: {CANNM_MSG_CYCLE_TIME: 0}}\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const scenario::Scenario s = scenario::ReadScenario(
            "end: 10s\nbuses: [{name: body, database: a.dbc}]\nnodes: {A: {il: true}}\n" + c.ini,
            "a.yaml", [&](const std::string& path) { return database::ReadDatabase(c.dbc, path); });
        if (c.refusedBeforeTheRun) {
            RecordingTrace refused;
            EXPECT_THROW(RunWith(s, refused), runner::PreflightError);
        }
        RecordingTrace trace;
        runner::RunOptions options;
        options.modulePath = KAVREL_MODULE;
        options.trace = &trace;
        options.checkNetwork = false;
        const RunReport report = runner::RunScenario(s, options);
        EXPECT_TRUE(report.aborted);
        EXPECT_EQ(report.endNs, 0);
        EXPECT_NE(std::find(report.problems.begin(), report.problems.end(),
                            "A: InitMeasurement returned 7"),
                  report.problems.end())
            << testing::PrintToString(report.problems);
        EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(),
                            "Error: Message cycle time 0 for node A! NM cannot run on it."),
                  trace.lines.end())
            << testing::PrintToString(trace.lines);
        EXPECT_TRUE(trace.frames.empty());
    }
}

// The module reads Kavrel.INI beside its own file: the scenario's INI content reaches it
// through a copy of the library in a temporary directory, which is gone afterwards.
TEST(ScenarioRunner, IniContentReachesTheModuleThroughAStagedCopy) {
    const fs::path library = KAVREL_MODULE;
    fs::path copyDir;
    {
        runner::StagedModule staged(library, std::string("[FEATURES]\nNM_PDU_LENGTH=4\n"));
        copyDir = staged.Directory();
        EXPECT_NE(staged.Path(), library);
        EXPECT_EQ(staged.Path().filename(), library.filename());
        EXPECT_EQ(staged.Path().parent_path(), copyDir);
        std::ifstream ini(copyDir / "Kavrel.INI");
        std::stringstream text;
        text << ini.rdbuf();
        EXPECT_EQ(text.str(), "[FEATURES]\nNM_PDU_LENGTH=4\n");
    }
    EXPECT_FALSE(fs::exists(copyDir));
    {
        runner::StagedModule inPlace(library, std::nullopt);
        EXPECT_EQ(inPlace.Path(), library);
        EXPECT_TRUE(inPlace.Directory().empty());
    }
    EXPECT_THROW(runner::StagedModule(library.parent_path() / "none.so", std::nullopt),
                 runner::ModuleError);

    RecordingTrace trace;
    RunWith(Read("end: 2s\nbuses: [{name: body, database: DB, nm_nodes: [Gateway]}]\n"
                 "nodes: {Gateway: {il: true}}\nini: {FEATURES: {NM_PDU_LENGTH: 4}}\n"),
            trace);
    ASSERT_FALSE(trace.frames.empty());
    for (const RecordedFrame& f : trace.frames) {
        EXPECT_EQ(f.data.size(), 4u);
    }
    EXPECT_FALSE(fs::exists(library.parent_path() / "Kavrel.INI"));
}

}  // namespace
}  // namespace kavrel::e2e
