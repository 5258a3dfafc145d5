// The scenario's faults with the real module: what a node's NM sees when its controller is
// bus-off, when it misses frames, when it is off the bus, and that a seed gives the same run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sstream>

#include "recording_trace.h"
#include "sim/output/candump_writer.h"
#include "sim/output/json_lines_writer.h"
#include "sim/output/trace_fanout.h"
#include "sim/runner/simulation.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::e2e {
namespace {

using runner::Simulation;
using runner::SimulationOptions;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000 * kMs;
constexpr int kGateway = 0;
constexpr int kBodyCtrl = 1;

// Both nodes keep the network requested (their interaction layers are active).
std::string Scenario(const std::string& faults, const char* bodyIl = "{active: true}") {
    return "end: 20s\n"
           "buses: [{name: body, database: '" KAVREL_EXAMPLES_DIR
           "/body.dbc', "
           "nm_nodes: [Gateway, BodyCtrl]}]\n"
           "nodes: {Gateway: {il: {active: true}}, BodyCtrl: {il: " +
           std::string(bodyIl) + "}}\n" + faults;
}

RecordingTrace RunFaults(const std::string& text, std::vector<int>* statesAt12s = nullptr) {
    const scenario::Scenario s =
        scenario::ReadScenario(text, "faults.yaml", scenario::FileDatabaseLoader());
    RecordingTrace trace;
    SimulationOptions options;
    options.modulePath = KAVREL_MODULE;
    options.trace = &trace;
    Simulation simulation(s, options);
    simulation.RunUntil(12 * kS);
    if (statesAt12s != nullptr) {
        for (int node : {kGateway, kBodyCtrl}) {
            statesAt12s->push_back(simulation.ReadState(node));
        }
    }
    simulation.RunUntil(s.end);
    simulation.Finish();
    return trace;
}

std::vector<std::int64_t> FrameTimes(const RecordingTrace& trace, int sender) {
    std::vector<std::int64_t> times;
    for (const RecordedFrame& f : trace.frames) {
        if (f.sender == sender) {
            times.push_back(f.timeNs);
        }
    }
    return times;
}

std::size_t CountBetween(const std::vector<std::int64_t>& times, std::int64_t from,
                         std::int64_t to) {
    std::size_t n = 0;
    for (std::int64_t t : times) {
        n += t >= from && t <= to ? 1 : 0;
    }
    return n;
}

TEST(Faults, ABusOffNodeSendsNothingUntilItRecoversOnRequest) {
    const RecordingTrace trace = RunFaults(
        Scenario("faults:\n"
                 "  bus_off: [{node: BodyCtrl, at: 3s, recovery: on-request, recover_at: 8s}]\n"));
    const std::vector<std::int64_t> body = FrameTimes(trace, kBodyCtrl);
    EXPECT_GT(CountBetween(body, 1 * kS, 3 * kS), 0u);
    EXPECT_EQ(CountBetween(body, 3 * kS, 8 * kS), 0u);
    // 128 x 11 bits at 500 kbit/s take 2.816 ms; the node is back on the bus well within.
    EXPECT_GT(CountBetween(body, 8 * kS, 9 * kS), 0u);
    // Alone on the bus, the gateway's frames end in ACK errors and are never confirmed;
    // they go through again once the other node is back.
    const std::vector<std::int64_t> gateway = FrameTimes(trace, kGateway);
    EXPECT_EQ(CountBetween(gateway, 3 * kS + 1 * kMs, 8 * kS), 0u);
    EXPECT_GT(CountBetween(gateway, 8 * kS, 9 * kS), 0u);
}

TEST(Faults, ANodeThatMissesEveryPduOfTheOtherSleepsWhileTheOtherIsAwake) {
    std::vector<int> states;
    RunFaults(Scenario("faults:\n"
                       "  lost: [{node: BodyCtrl, sender: Gateway, from: 0s, to: 20s}]\n",
                       "{active: false}"),
              &states);
    EXPECT_EQ(states, (std::vector<int>{4, 1}));  // Gateway in normal operation, BodyCtrl asleep
}

TEST(Faults, WithoutTheFaultsTheSameNodeStaysAwake) {
    std::vector<int> states;
    RunFaults(Scenario("", "{active: false}"), &states);
    EXPECT_EQ(states[kBodyCtrl], 3);  // ready sleep: the gateway's PDUs keep it there
}

TEST(Faults, ADisconnectedNodeSendsNothingAndIsBackAfterwards) {
    const RecordingTrace trace =
        RunFaults(Scenario("faults:\n  disconnect: [{node: BodyCtrl, from: 2s, to: 5s}]\n"));
    const std::vector<std::int64_t> body = FrameTimes(trace, kBodyCtrl);
    EXPECT_EQ(CountBetween(body, 2 * kS + 1 * kMs, 5 * kS - 1), 0u);
    EXPECT_GT(CountBetween(body, 5 * kS, 6 * kS), 0u);
}

TEST(Faults, ABabblerTakesTheBusWithItsFrames) {
    const RecordingTrace trace = RunFaults(
        Scenario("faults:\n"
                 "  babble: [{id: 0x001, data: [0xFF], period: 200us, from: 1s, to: 2s}]\n"));
    std::size_t babbled = 0;
    for (const RecordedFrame& f : trace.frames) {
        babbled += f.id == 0x001 ? 1 : 0;
    }
    EXPECT_GE(babbled, 4000u);  // about one every 200 us for a second
    EXPECT_LE(babbled, 5001u);
}

TEST(Faults, ErrorsDrawnWithAProbabilityRepeatWithTheSeedAndVaryWithIt) {
    auto withSeed = [](int seed) {
        return RunFaults(
            Scenario("faults:\n  seed: " + std::to_string(seed) +
                     "\n  errors: [{sender: Gateway, probability: 0.5, kind: stuff}]\n"));
    };
    const std::vector<std::int64_t> first = FrameTimes(withSeed(1), kGateway);
    EXPECT_EQ(FrameTimes(withSeed(1), kGateway), first);
    EXPECT_NE(FrameTimes(withSeed(2), kGateway), first);
    EXPECT_NE(FrameTimes(RunFaults(Scenario("")), kGateway), first);
}

// The bus-off run as the event log and the candump log show it: the fault, the node's
// controller off and back, the gateway alone in ACK errors until then.
TEST(Faults, TheEventLogAndTheCandumpLogShowTheControllers) {
    const scenario::Scenario s = scenario::ReadScenario(
        Scenario("faults:\n"
                 "  bus_off: [{node: BodyCtrl, at: 3s, recovery: on-request, recover_at: 8s}]\n"),
        "faults.yaml", scenario::FileDatabaseLoader());
    std::ostringstream events;
    std::ostringstream candump;
    output::JsonLinesWriter json(output::OutputStream::Borrow(events));
    output::CandumpWriter dump(output::OutputStream::Borrow(candump));
    output::TraceFanout both;
    both.AddBorrowed(json);
    both.AddBorrowed(dump);
    SimulationOptions options;
    options.modulePath = KAVREL_MODULE;
    options.trace = &both;
    Simulation simulation(s, options);
    simulation.RunUntil(s.end);
    const runner::RunReport report = simulation.Finish();

    std::vector<std::string> changes;
    std::size_t ackErrors = 0;
    std::istringstream lines(events.str());
    int version = 0;
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json record = nlohmann::json::parse(line);
        const std::string type = record.at("type");
        if (type == "run") {
            version = record.at("version");
        } else if (type == "controller") {
            changes.push_back(std::string(record.at("node")) + " " + std::string(record.at("to")));
        } else if (type == "fault") {
            changes.push_back(std::string(record.at("what")));
        } else if (type == "errorFrame") {
            EXPECT_EQ(record.at("kind"), "ack");
            EXPECT_EQ(record.at("sender"), "Gateway");
            ackErrors++;
        }
    }
    EXPECT_EQ(version, 2);
    EXPECT_EQ(changes, (std::vector<std::string>{"bus-off", "BodyCtrl bus-off",
                                                 "Gateway error-passive", "recovery-request",
                                                 "BodyCtrl error-active", "Gateway error-active"}));
    EXPECT_GT(ackErrors, 16u);
    // The summary's counts are the log's.
    ASSERT_TRUE(report.nodes[kGateway].faults && report.nodes[kBodyCtrl].faults);
    EXPECT_EQ(report.nodes[kGateway].faults->errors, ackErrors);
    EXPECT_EQ(report.nodes[kGateway].faults->retransmissions, ackErrors);
    EXPECT_EQ(report.nodes[kBodyCtrl].faults->busOffs, 1u);
    EXPECT_EQ(report.nodes[kBodyCtrl].faults->recoveries, 1u);
    EXPECT_EQ(report.nodes[kBodyCtrl].faults->state, "error-active");
    EXPECT_NE(candump.str().find(" body 200002A0#0000001900000"), std::string::npos);
    EXPECT_NE(candump.str().find(" body 20000240#"), std::string::npos);
}

// An ACK error on the gateway's frames while it is error passive and the other node is
// there: BodyCtrl acknowledged, so it takes every such frame (the log shows it before each
// error frame), while the gateway, with no dominant bit after its passive flag, keeps its
// transmit counter and never climbs to bus-off. It is made error passive first by being
// alone on the bus for a second.
TEST(Faults, AnErrorPassiveSendersAckErrorsReachTheOthersAndLeaveItsCounter) {
    const scenario::Scenario s = scenario::ReadScenario(
        Scenario("faults:\n"
                 "  disconnect: [{node: BodyCtrl, from: 1s, to: 2s}]\n"
                 "  errors: [{sender: Gateway, kind: ack, probability: 1, from: 2s, "
                 "to: 2010ms}]\n"),
        "faults.yaml", scenario::FileDatabaseLoader());
    std::ostringstream events;
    output::JsonLinesWriter json(output::OutputStream::Borrow(events));
    SimulationOptions options;
    options.modulePath = KAVREL_MODULE;
    options.trace = &json;
    Simulation simulation(s, options);
    simulation.RunUntil(3 * kS);
    simulation.Finish();

    std::vector<std::string> changes;
    std::size_t ackErrors = 0;
    std::int64_t lastGatewayFrameNs = -1;
    std::istringstream lines(events.str());
    for (std::string line; std::getline(lines, line);) {
        const nlohmann::json record = nlohmann::json::parse(line);
        const std::string type = record.at("type");
        const std::int64_t ns = record.at("ns");
        if (type == "controller") {
            changes.push_back(std::string(record.at("node")) + " " + std::string(record.at("to")));
        } else if (type == "frame" && record.at("sender") == "Gateway") {
            lastGatewayFrameNs = ns;
        } else if (type == "errorFrame" && record.at("startNs") >= 2 * kS) {
            SCOPED_TRACE(line);
            EXPECT_EQ(record.at("kind"), "ack");
            EXPECT_EQ(record.at("sender"), "Gateway");
            EXPECT_EQ(record.at("flagBits"), 6);
            EXPECT_EQ(record.at("tec"), 128);
            // The frame the receiver took ends 6 bits (12 us) before its error frame.
            EXPECT_EQ(ns - lastGatewayFrameNs, 12'000);
            ackErrors++;
        }
    }
    EXPECT_GT(ackErrors, 20u);  // an error frame every 290 us or so for 10 ms
    EXPECT_EQ(changes, (std::vector<std::string>{"Gateway error-passive", "Gateway error-active"}));
}

}  // namespace
}  // namespace kavrel::e2e
