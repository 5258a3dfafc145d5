// The pieces of a campaign that must be exact without running the module: the seeded
// generator (same draws everywhere), and each NM invariant against event sequences that
// break it and the nearest ones that keep it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim/campaign/invariant_checker.h"
#include "sim/campaign/seeded_random.h"
#include "sim/database/dbc_reader.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::campaign {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kS = 1'000 * kMs;

TEST(SeededRandom, GivesTheKnownSplitmixSequenceAndUnbiasedBounds) {
    SeededRandom random(0);
    EXPECT_EQ(random.Next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(random.Next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(random.Next(), 0x06C45D188009454FULL);
    SeededRandom bounded(7);
    std::set<std::int64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::int64_t v = bounded.Uniform(-3, 3);
        ASSERT_GE(v, -3);
        ASSERT_LE(v, 3);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 7u);
}

// Two NM nodes A and B (identifiers 0 and 1 at 0x400), timeout 2 s, wait bus sleep 1 s,
// repeat message 3 s.
scenario::Scenario TwoNodes(const std::string& invariants, const std::string& faults = "") {
    const std::string text =
        "end: 60s\n"
        "buses:\n"
        "  - name: body\n"
        "    database: body.dbc\n"
        "    nm: {base_address: 0x400, message_count: 16, node_ids: auto, timeout_time: 2s,\n"
        "         wait_bus_sleep_time: 1s, repeat_message_time: 3s, cycle_time: 100ms}\n"
        "invariants: " +
        invariants + "\n" + faults;
    return scenario::ReadScenario(text, "s.yaml", [](const std::string& path) {
        return database::ReadDatabase("BU_: A B\n", path);
    });
}

void Pdu(InvariantChecker& c, std::int64_t t, int sender) {
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(sender), 0};
    output::FrameEvent frame;
    frame.timeNs = t;
    frame.can = *sim::CanFrame::Make(0x400 + static_cast<std::uint32_t>(sender), 2, data);
    frame.sender = sender;
    frame.nmPdu = true;
    c.OnFrame(frame);
}

// A frame of sender that held the bus from start to end.
void Frame(InvariantChecker& c, std::int64_t start, std::int64_t end, int sender, bool nm) {
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(sender), 0};
    output::FrameEvent frame;
    frame.startNs = start;
    frame.timeNs = end;
    frame.can =
        *sim::CanFrame::Make(nm ? 0x400 + static_cast<std::uint32_t>(sender) : 0x123, 2, data);
    frame.sender = sender;
    frame.nmPdu = nm;
    c.OnFrame(frame);
}

void Controller(InvariantChecker& c, std::int64_t t, int node, const char* from, const char* to) {
    output::ControllerEvent change;
    change.timeNs = t;
    change.node = node;
    change.from = from;
    change.to = to;
    c.OnControllerState(change);
}

void Call(InvariantChecker& c, std::int64_t t, int node, const char* name, std::int64_t result) {
    c.OnScriptCall(t, node, name, {}, result);
}

struct Case {
    const char* name;
    const char* invariants;
    std::function<void(InvariantChecker&)> events;
    const char* failure;  // the start of the first violation; empty: it holds
    const char* faults = "";
};

void Judge(const std::vector<Case>& cases) {
    for (const Case& row : cases) {
        const scenario::Scenario s = TwoNodes(row.invariants, row.faults);
        InvariantChecker checker(s);
        row.events(checker);
        checker.Finish(60'000 * kMs);
        const std::vector<runner::ExpectationResult> results = checker.Results();
        ASSERT_EQ(results.size(), 1u) << row.name;
        if (std::string(row.failure).empty()) {
            EXPECT_EQ(results[0].outcome, runner::Outcome::Passed)
                << row.name << ": " << results[0].detail;
        } else {
            EXPECT_EQ(results[0].outcome, runner::Outcome::Failed) << row.name;
            EXPECT_EQ(results[0].detail.rfind(row.failure, 0), 0u)
                << row.name << ": " << results[0].detail;
        }
    }
}

TEST(InvariantChecker, JudgesEachInvariantExactly) {
    const std::vector<Case> cases = {
        {"requested node falls to prepare-bus-sleep", "[awake-while-requested]",
         [](InvariantChecker& c) {
             c.OnStateChange(0, 0, 1, 5);  // inside the call, traced before its result
             Call(c, 0, 0, "Nm_NetworkRequest", 1);
             c.OnStateChange(5 * kMs, 0, 5, 2);
         },
         "5ms: body/A is prepare-bus-sleep while its network is requested"},
        {"released before it falls asleep", "[awake-while-requested]",
         [](InvariantChecker& c) {
             c.OnStateChange(0, 0, 1, 5);  // inside the call, traced before its result
             Call(c, 0, 0, "Nm_NetworkRequest", 1);
             Call(c, 4 * kMs, 0, "Nm_NetworkRelease", 1);
             c.OnStateChange(5 * kMs, 0, 5, 2);
         },
         ""},
        {"a refused request changes nothing", "[awake-while-requested]",
         [](InvariantChecker& c) {
             Call(c, 0, 0, "Nm_NetworkRequest", 0);
             c.OnStateChange(1 * kMs, 0, 1, 2);
         },
         ""},
        {"still awake after timeout + wait bus sleep", "[asleep-after-release]",
         [](InvariantChecker& c) {
             c.OnStateChange(0, 1, 1, 5);
             Pdu(c, 1000 * kMs, 1);
             c.OnStateChange(2999 * kMs, 1, 5, 3);
             c.OnStateChange(3000 * kMs, 1, 3, 2);
             c.OnStateChange(4001 * kMs, 1, 2, 1);
         },
         "4s: body/B is prepare-bus-sleep, not bus-sleep"},
        {"asleep exactly at the deadline", "[asleep-after-release]",
         [](InvariantChecker& c) {
             c.OnStateChange(0, 1, 1, 5);
             Pdu(c, 1000 * kMs, 1);
             c.OnStateChange(3000 * kMs, 1, 3, 2);
             c.OnStateChange(4000 * kMs, 1, 2, 1);
             c.OnStateChange(4500 * kMs, 1, 1, 5);  // a later wake-up is another matter
         },
         ""},
        {"a requested node keeps the bus awake", "[asleep-after-release]",
         [](InvariantChecker& c) {
             c.OnStateChange(0, 0, 1, 5);  // inside the call, traced before its result
             Call(c, 0, 0, "Nm_NetworkRequest", 1);
             Pdu(c, 1000 * kMs, 0);
             c.OnStateChange(9000 * kMs, 0, 5, 4);
         },
         ""},
        {"PDU from a node that never woke", "[silent-in-sleep]",
         [](InvariantChecker& c) { Pdu(c, 10 * kMs, 0); },
         "10ms: body/A sent an NM PDU while bus-sleep"},
        {"last PDU queued before the node slept", "[silent-in-sleep]",
         [](InvariantChecker& c) {
             c.OnStateChange(0, 0, 1, 5);
             Pdu(c, 100 * kMs, 0);
             c.OnStateChange(150 * kMs, 0, 5, 2);
             Pdu(c, 160 * kMs, 0);
         },
         ""},
        {"asleep since before its previous PDU", "[silent-in-sleep]",
         [](InvariantChecker& c) {
             c.OnStateChange(0, 0, 1, 5);
             Pdu(c, 100 * kMs, 0);
             c.OnStateChange(150 * kMs, 0, 5, 2);
             Pdu(c, 160 * kMs, 0);
             Pdu(c, 800 * kMs, 0);
         },
         "800ms: body/A sent an NM PDU while prepare-bus-sleep"},
        {"repeat message outlasts its time", "[repeat-message-ends]",
         [](InvariantChecker& c) {
             c.OnStateChange(0, 0, 1, 5);
             c.OnStateChange(3001 * kMs, 0, 5, 4);
         },
         "3s: body/A is still repeat-message"},
        {"repeat message ends 1 ms early, as the module ends it", "[repeat-message-ends]",
         [](InvariantChecker& c) {
             c.OnStateChange(0, 0, 1, 5);
             Pdu(c, 10 * kMs, 0);
             c.OnStateChange(2999 * kMs, 0, 5, 4);
         },
         ""},
        {"a timeout restarts repeat message with a PDU", "[repeat-message-ends]",
         [](InvariantChecker& c) {
             c.OnStateChange(0, 0, 1, 5);
             Pdu(c, 10 * kMs, 0);
             Pdu(c, 2500 * kMs, 0);  // 2.49 s after the last: the timeout ran out
             c.OnStateChange(5400 * kMs, 0, 5, 4);
         },
         ""},
        {"user rule: never bus-sleep from 1s",
         "[{name: awake, node: A, never: bus-sleep, from: 1s}]",
         [](InvariantChecker& c) { c.OnStateChange(500 * kMs, 1, 1, 5); },
         "1s: body/A is bus-sleep"},
        {"user rule: only network states, entered in time",
         "[{name: awake, node: A, only: [repeat-message, normal-operation], from: 1s, to: 2s}]",
         [](InvariantChecker& c) {
             c.OnStateChange(900 * kMs, 0, 1, 5);
             c.OnStateChange(2100 * kMs, 0, 5, 3);
         },
         ""},
    };
    Judge(cases);
}

// A requested node A: it asks for the network at 0 and is in Normal Operation from 3 s.
void RequestedA(InvariantChecker& c) {
    c.OnStateChange(0, 0, 1, 5);
    Call(c, 0, 0, "Nm_NetworkRequest", 1);
    c.OnStateChange(3 * kS, 0, 5, 4);
}

// A bus-off at 10 s and the recovery at 10.1 s; the bound after it is 2 x 100 ms + 3 s.
void BusOffAndBack(InvariantChecker& c) {
    RequestedA(c);
    Controller(c, 10 * kS, 0, "error-active", "bus-off");
    Controller(c, 10'100 * kMs, 0, "bus-off", "error-active");
}

TEST(InvariantChecker, JudgesTheFaultInvariantsExactly) {
    const char* lostAtB = "faults: {lost: [{node: B, sender: A, from: 5s, to: 6s}]}\n";
    const std::vector<Case> cases = {
        {"a frame that started while bus-off", "[silent-while-bus-off]",
         [](InvariantChecker& c) {
             Controller(c, 1 * kS, 0, "error-passive", "bus-off");
             Frame(c, 1100 * kMs, 1200 * kMs, 0, false);
         },
         "1.2s: body/A sent a frame that started at 1.1s while its controller is bus-off"},
        {"a frame broken by an error while bus-off", "[silent-while-bus-off]",
         [](InvariantChecker& c) {
             Controller(c, 1 * kS, 0, "error-passive", "bus-off");
             output::ErrorFrameEvent error;
             error.startNs = 1100 * kMs;
             error.timeNs = 1101 * kMs;
             error.sender = 0;
             c.OnErrorFrame(error);
         },
         "1.101s: body/A sent a frame broken by an error that started at 1.1s"},
        {"started before the bus-off, after the recovery, or another's", "[silent-while-bus-off]",
         [](InvariantChecker& c) {
             Frame(c, 990 * kMs, 1010 * kMs, 0, true);
             Controller(c, 1 * kS, 0, "error-passive", "bus-off");
             Frame(c, 1000 * kMs, 1200 * kMs, 1, true);
             Controller(c, 2 * kS, 0, "bus-off", "error-active");
             Frame(c, 2 * kS, 2100 * kMs, 0, true);
         },
         ""},
        {"still repeat-message after the bound", "[normal-after-recovery]",
         [](InvariantChecker& c) {
             BusOffAndBack(c);
             c.OnStateChange(10'150 * kMs, 0, 4, 5);
             c.OnStateChange(13'301 * kMs, 0, 5, 4);
         },
         "13.3s: body/A is repeat-message, not normal-operation, 3.2s"},
        {"left normal-operation after the recovery and not back", "[normal-after-recovery]",
         [](InvariantChecker& c) {
             BusOffAndBack(c);
             c.OnStateChange(10'200 * kMs, 0, 4, 5);
         },
         "13.3s: body/A is repeat-message"},
        {"back exactly at the bound", "[normal-after-recovery]",
         [](InvariantChecker& c) {
             BusOffAndBack(c);
             c.OnStateChange(10'150 * kMs, 0, 4, 5);
             c.OnStateChange(13'300 * kMs, 0, 5, 4);
         },
         ""},
        {"bus-off again before the bound: not judged", "[normal-after-recovery]",
         [](InvariantChecker& c) {
             BusOffAndBack(c);
             c.OnStateChange(10'150 * kMs, 0, 4, 5);
             Controller(c, 11 * kS, 0, "error-active", "bus-off");
         },
         ""},
        {"released before the bound, or never requested: not judged", "[normal-after-recovery]",
         [](InvariantChecker& c) {
             BusOffAndBack(c);
             c.OnStateChange(10'150 * kMs, 0, 4, 5);
             Call(c, 11 * kS, 0, "Nm_NetworkRelease", 1);
             c.OnStateChange(20 * kS, 1, 1, 5);
             Controller(c, 21 * kS, 1, "error-active", "bus-off");
             Controller(c, 21'100 * kMs, 1, "bus-off", "error-active");
         },
         ""},
        {"prepare-bus-sleep within the timeout of a PDU", "[timeout-before-sleep]",
         [](InvariantChecker& c) {
             Pdu(c, 1 * kS, 0);
             c.OnStateChange(2500 * kMs, 1, 3, 2);
         },
         "2.5s: body/B entered prepare-bus-sleep 1.5s after an NM PDU it received (from body/A "
         "at 1s), within the NM timeout 2s"},
        {"prepare-bus-sleep exactly the timeout after", "[timeout-before-sleep]",
         [](InvariantChecker& c) {
             Pdu(c, 1 * kS, 0);
             Pdu(c, 2 * kS, 1);  // its own PDU is not one it received
             c.OnStateChange(3 * kS, 1, 3, 2);
         },
         ""},
        {"the PDUs it may have lost do not count", "[timeout-before-sleep]",
         [](InvariantChecker& c) {
             Pdu(c, 4 * kS, 0);
             Pdu(c, 5500 * kMs, 0);
             c.OnStateChange(6 * kS, 1, 3, 2);
         },
         "", lostAtB},
        {"a PDU after the lost window reached it", "[timeout-before-sleep]",
         [](InvariantChecker& c) {
             Pdu(c, 4 * kS, 0);
             Pdu(c, 6500 * kMs, 0);
             c.OnStateChange(7 * kS, 1, 3, 2);
         },
         "7s: body/B entered prepare-bus-sleep 500ms after an NM PDU it received (from body/A at "
         "6.5s)",
         lostAtB},
        {"bus-off or disconnected, it hears nothing", "[timeout-before-sleep]",
         [](InvariantChecker& c) {
             Controller(c, 1 * kS, 1, "error-active", "bus-off");
             Pdu(c, 1500 * kMs, 0);
             c.OnStateChange(2 * kS, 1, 3, 2);
             Controller(c, 3 * kS, 1, "bus-off", "error-active");
             c.OnFault(output::FaultEvent{4 * kS, 0, 1, "disconnect", 1});
             Pdu(c, 4500 * kMs, 0);
             c.OnStateChange(5 * kS, 1, 3, 2);
         },
         ""},
    };
    Judge(cases);
}

TEST(InvariantChecker, GroupsNameTheNmAndTheFaultInvariantsInOrder) {
    const scenario::Scenario s = TwoNodes("[faults, nm]");
    InvariantChecker checker(s);
    checker.Finish(60'000 * kMs);
    std::vector<std::string> names;
    for (const runner::ExpectationResult& r : checker.Results()) {
        names.push_back(r.description);
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "invariant silent-while-bus-off", "invariant normal-after-recovery",
                         "invariant timeout-before-sleep", "invariant awake-while-requested",
                         "invariant asleep-after-release", "invariant silent-in-sleep",
                         "invariant repeat-message-ends"}));
}

}  // namespace
}  // namespace kavrel::campaign
