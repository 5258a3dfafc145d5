// The cause the host gives each state change: the start, script calls (and the callback a
// call answered), test-control requests, frames with their repeat-message bit, and the
// times that ran out, each told apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/output/state_cause_text.h"
#include "sim/runner/simulation.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::e2e {
namespace {

constexpr std::int64_t kS = 1'000'000'000;

struct Seen {
    std::int64_t timeNs;
    int node;
    int from;
    int to;
    std::string kind;
    std::string name;
    std::string callback;
    int sender;
    int repeatMessage;
};

class CauseRecorder final : public output::TraceListener {
  public:
    void OnIlActivity(std::int64_t timeNs, int node, bool active) override {
        il.push_back({timeNs, node, active});
    }
    void OnStateChangeEvent(const output::StateChangeEvent& c) override {
        seen.push_back(Seen{c.timeNs, c.node, c.from, c.to,
                            std::string(output::StateCauseKindText(c.cause.kind)),
                            std::string(c.cause.name), std::string(c.cause.callback),
                            c.cause.sender, c.cause.repeatMessage});
    }
    std::vector<Seen> seen;
    struct Il {
        std::int64_t timeNs;
        int node;
        bool active;
        bool operator==(const Il&) const = default;
    };
    std::vector<Il> il;
};

// Gateway (0) and BodyCtrl (1) start with idle interaction layers and fall asleep; Gateway
// wakes the bus by a script call, BodyCtrl answers its NetworkStartInd with a passive
// start-up, Gateway asks for Repeat Message (its PDUs then carry the bit, which takes
// BodyCtrl from Ready Sleep back to Repeat Message), the test-control service requests and
// releases the bus; BodyCtrl's interaction layer becomes active at 36 s and asks for the network.
const char* kScenario =
    "end: 40s\n"
    "buses: [{name: body, database: '" KAVREL_EXAMPLES_DIR
    "/body.dbc',"
    " nm_nodes: [Gateway, BodyCtrl]}]\n"
    "nodes:\n"
    "  Gateway:\n"
    "    il: {active: false}\n"
    "    actions: [{at: 12s, call: Nm_NetworkRequest}, {at: 15500ms, call: "
    "Nm_RepeatMessageRequest}]\n"
    "  BodyCtrl:\n"
    "    il: {active: false, events: [{at: 36s, active: true}, {at: 36s, event: 0}]}\n"
    "    callbacks: {Nm_NetworkStartInd: [Nm_PassiveStartUp]}\n"
    "test_control: [{at: 25s, do: request, bus: body}, {at: 28500ms, do: release, bus: body}]\n";

TEST(StateCauses, EachChangeNamesWhatTheHostWasDoing) {
    const scenario::Scenario s =
        scenario::ReadScenario(kScenario, "causes.yaml", scenario::FileDatabaseLoader());
    CauseRecorder recorder;
    runner::SimulationOptions options;
    options.modulePath = KAVREL_MODULE;
    options.trace = &recorder;
    runner::Simulation simulation(s, options);
    simulation.RunUntil(40 * kS);
    simulation.Finish();

    for (const Seen& seen : recorder.seen) {
        EXPECT_FALSE(seen.kind.empty()) << "node " << seen.node << " " << seen.from << "->"
                                        << seen.to << " at " << seen.timeNs << " has no cause";
    }
    struct Expected {
        std::int64_t after;
        int node, from, to;
        const char* kind;
        const char* name;
        const char* callback;
        int sender;
        int repeatMessage;
    };
    const Expected table[] = {
        {0, 0, 1, 5, "start", "start", "", output::kNoNode, -1},
        {0, 0, 5, 4, "timer", "repeat-message", "", output::kNoNode, -1},
        {0, 0, 4, 3, "timer", "il-sleep", "", output::kNoNode, -1},
        {0, 0, 3, 2, "timer", "nm-timeout", "", output::kNoNode, -1},
        {0, 0, 2, 1, "timer", "wait-bus-sleep", "", output::kNoNode, -1},
        {12 * kS, 0, 1, 5, "script", "Nm_NetworkRequest", "", output::kNoNode, -1},
        {12 * kS, 1, 1, 5, "script", "Nm_PassiveStartUp", "Nm_NetworkStartInd", output::kNoNode,
         -1},
        {15 * kS, 0, 4, 5, "script", "Nm_RepeatMessageRequest", "", output::kNoNode, -1},
        {15 * kS, 1, 3, 5, "frame", "", "", 0, 1},
        {25 * kS, 1, 1, 5, "testControl", "RequestNetwork", "", output::kNoNode, -1},
        {28 * kS, 1, 4, 3, "testControl", "ReleaseNetwork", "", output::kNoNode, -1},
        {36 * kS, 1, 1, 5, "il", "event", "", output::kNoNode, -1},
    };
    // The layers' activity: as it was at the start, then the scenario's change.
    const std::vector<CauseRecorder::Il> il = {{0, 0, false}, {0, 1, false}, {36 * kS, 1, true}};
    EXPECT_EQ(recorder.il, il);
    for (const Expected& e : table) {
        const Seen* found = nullptr;
        for (const Seen& seen : recorder.seen) {
            if (seen.timeNs >= e.after && seen.node == e.node && seen.from == e.from &&
                seen.to == e.to) {
                found = &seen;
                break;
            }
        }
        SCOPED_TRACE("node " + std::to_string(e.node) + " " + std::to_string(e.from) + "->" +
                     std::to_string(e.to) + " after " + std::to_string(e.after));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->kind, e.kind);
        EXPECT_EQ(found->name, e.name);
        EXPECT_EQ(found->callback, e.callback);
        if (found->kind == "frame") {
            EXPECT_EQ(found->sender, e.sender);
            EXPECT_EQ(found->repeatMessage, e.repeatMessage);
        }
    }
}

}  // namespace
}  // namespace kavrel::e2e
