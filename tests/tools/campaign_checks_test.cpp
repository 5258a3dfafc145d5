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
scenario::Scenario TwoNodes(const std::string& invariants) {
    const std::string text =
        "end: 60s\n"
        "buses:\n"
        "  - name: body\n"
        "    database: body.dbc\n"
        "    nm: {base_address: 0x400, message_count: 16, node_ids: auto, timeout_time: 2s,\n"
        "         wait_bus_sleep_time: 1s, repeat_message_time: 3s}\n"
        "invariants: " +
        invariants + "\n";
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

void Call(InvariantChecker& c, std::int64_t t, int node, const char* name, std::int64_t result) {
    c.OnScriptCall(t, node, name, {}, result);
}

struct Case {
    const char* name;
    const char* invariants;
    std::function<void(InvariantChecker&)> events;
    const char* failure;  // the start of the first violation; empty: it holds
};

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
    for (const Case& row : cases) {
        const scenario::Scenario s = TwoNodes(row.invariants);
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

}  // namespace
}  // namespace kavrel::campaign
