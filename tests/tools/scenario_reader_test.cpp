// A scenario that uses every part of the format, read back completely, and the defaults
// of a minimal one.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sim/database/dbc_reader.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::scenario {
namespace {

const std::string kData = KAVREL_TOOLS_TEST_DATA;
constexpr TimeNs kMs = 1000000;
constexpr TimeNs kS = 1000000000;

template <typename T>
const T& CheckOf(const Scenario& scenario, std::size_t i) {
    return std::get<T>(scenario.expectations.at(i).check);
}

TEST(ScenarioReader, ReadsEveryPartOfTheFormat) {
    const Scenario s = ReadScenarioFile(kData + "/full_scenario.yaml");

    EXPECT_EQ(s.name, "Body start-up");
    EXPECT_EQ(s.end, 30 * kS);

    ASSERT_EQ(s.buses.size(), 2u);
    EXPECT_EQ(s.buses[0].name, "body");
    EXPECT_EQ(s.buses[0].databasePath, kData + "/body_test.dbc");
    EXPECT_EQ(s.buses[0].bitRate, 500000u);
    EXPECT_EQ(s.buses[0].database.name, "BodyCAN");
    EXPECT_EQ(s.buses[0].nmNodes, (std::vector<std::string>{"Gateway", "Door"}));
    EXPECT_EQ(s.buses[1].bitRate, 250000u);  // the database's Baudrate
    EXPECT_EQ(s.buses[1].databasePath, kData + "/body_test.dbc");
    EXPECT_EQ(s.buses[1].nmNodes, (std::vector<std::string>{"Gateway", "Door", "Seat"}));

    // Every module node, bus by bus; only two are configured.
    ASSERT_EQ(s.nodes.size(), 5u);
    EXPECT_EQ(s.FindNode(0, "Gateway"), 0);
    EXPECT_EQ(s.FindNode(1, "Seat"), 4);
    EXPECT_EQ(s.FindNode(0, "Seat"), std::nullopt);
    EXPECT_FALSE(s.nodes[1].il.has_value());
    EXPECT_TRUE(s.nodes[1].actions.empty());
    EXPECT_TRUE(s.nodes[1].callbacks.empty());

    const NodeSetup& gateway = s.nodes[0];
    EXPECT_EQ(gateway.line, 18);
    ASSERT_TRUE(gateway.il.has_value());
    const InteractionLayer& il = *gateway.il;
    EXPECT_TRUE(il.activeAtStart);
    ASSERT_EQ(il.events.size(), 2u);  // sorted by time
    EXPECT_EQ(il.events[0].at, 5 * kS);
    EXPECT_EQ(il.events[0].kind, IlEvent::Kind::Notify);
    EXPECT_EQ(il.events[0].event, 0);
    EXPECT_EQ(il.events[1].at, 12 * kS);
    EXPECT_EQ(il.events[1].kind, IlEvent::Kind::Activity);
    EXPECT_FALSE(il.events[1].active);
    ASSERT_EQ(il.frames.size(), 2u);
    EXPECT_EQ(il.frames[0].can.id, 0x123u);
    EXPECT_EQ(il.frames[0].can.dlc, 3);
    EXPECT_EQ(il.frames[0].cycle, 100 * kMs);
    EXPECT_EQ(il.frames[0].offset, 20 * kMs);
    EXPECT_EQ(il.frames[1].offset, 0);
    EXPECT_EQ(il.frames[0].can.data[2], 255);
    EXPECT_TRUE(il.frames[1].can.extended);
    EXPECT_EQ(il.frames[1].can.id, 0x18DAF110u);
    EXPECT_EQ(il.frames[1].can.dlc, 8);
    EXPECT_EQ(il.frames[1].can.data[0], 0xDE);
    EXPECT_EQ(il.frames[1].can.data[1], 0xAD);
    EXPECT_EQ(il.frames[1].can.data[2], 0);

    // Actions sorted by time, those at the same time in written order.
    const std::vector<TimedCall>& actions = gateway.actions;
    ASSERT_EQ(actions.size(), 6u);
    EXPECT_EQ(actions[0].at, 100 * kMs);
    EXPECT_EQ(actions[0].call.function, ScriptFunction::NetworkRequest);
    EXPECT_EQ(actions[1].call.function, ScriptFunction::SetUserData);
    EXPECT_EQ(actions[1].call.bytes, (std::vector<std::uint8_t>{0x10, 0x20, 0x30}));
    EXPECT_EQ(actions[1].call.value, 2u);
    EXPECT_EQ(actions[2].call.function, ScriptFunction::GetNodeState);
    EXPECT_EQ(actions[2].call.value, 0x105u);
    EXPECT_EQ(actions[3].call.function, ScriptFunction::SetVerbosity);
    EXPECT_EQ(actions[3].call.value, 0xFFFFFFFFu);
    EXPECT_EQ(actions[4].call.function, ScriptFunction::GetUserData);
    EXPECT_EQ(actions[4].call.value, 8u);  // default buffer length
    EXPECT_EQ(actions[5].at, 2500 * kMs);
    EXPECT_EQ(actions[5].call.function, ScriptFunction::NetworkRelease);

    const auto& callbacks = gateway.callbacks;
    ASSERT_EQ(callbacks.size(), 4u);
    ASSERT_EQ(callbacks.at(Callback::NetworkStartInd).size(), 1u);
    EXPECT_EQ(callbacks.at(Callback::NetworkStartInd)[0].function, ScriptFunction::PassiveStartUp);
    const std::vector<ScriptCall>& onState = callbacks.at(Callback::StateChangeNotification);
    ASSERT_EQ(onState.size(), 2u);
    EXPECT_EQ(onState[0].function, ScriptFunction::GetState);
    EXPECT_EQ(onState[1].function, ScriptFunction::GetDLLInfo);
    EXPECT_EQ(onState[1].value, 48u);
    // Defined but empty still counts: it replaces the default reaction.
    EXPECT_TRUE(callbacks.at(Callback::PrepareBusSleepModeInd).empty());
    EXPECT_TRUE(callbacks.at(Callback::BusSleepModeInd).empty());

    ASSERT_TRUE(s.nodes[4].il.has_value());  // il: true
    EXPECT_TRUE(s.nodes[4].il->frames.empty());

    ASSERT_TRUE(s.ini.has_value());
    EXPECT_EQ(*s.ini,
              "[TIMER]\nCANNM_MSG_CYCLE_TIME=500\nT_SLEEPTIME=3000\n"
              "[FEATURES]\nNM_BUS_LOAD_REDUCTION_ENABLED=1\n");

    ASSERT_EQ(s.injected.size(), 3u);
    EXPECT_EQ(s.injected[0].at, 200 * kMs);
    EXPECT_EQ(s.injected[0].can.id, 0x41Fu);
    EXPECT_EQ(s.injected[0].can.dlc, 2);
    EXPECT_EQ(s.injected[0].can.data[0], 0x1F);
    EXPECT_EQ(s.injected[0].period, 0);
    EXPECT_EQ(s.injected[0].count, 1u);
    EXPECT_EQ(s.injected[1].bus, 1);
    EXPECT_EQ(s.injected[1].can.dlc, 4);
    EXPECT_EQ(s.injected[1].period, 100 * kMs);
    EXPECT_EQ(s.injected[1].count, 10u);
    EXPECT_TRUE(s.injected[2].can.extended);
    EXPECT_EQ(s.injected[2].period, 250000);
    EXPECT_EQ(s.injected[2].count, 0u);  // until the end

    ASSERT_EQ(s.testControl.size(), 4u);  // sorted by time
    using Op = TestControlRequest::Operation;
    EXPECT_EQ(s.testControl[0].operation, Op::Request);
    EXPECT_EQ(s.testControl[0].bus, "body");
    EXPECT_EQ(s.testControl[0].node, "Door");
    EXPECT_EQ(s.testControl[1].operation, Op::ForbidSwitching);
    EXPECT_EQ(s.testControl[2].operation, Op::AllowSwitching);
    EXPECT_EQ(s.testControl[2].bus, "nowhere");  // passed on unchecked
    EXPECT_FALSE(s.testControl[2].node.has_value());
    EXPECT_EQ(s.testControl[3].operation, Op::Release);
    EXPECT_EQ(s.testControl[3].at, 20 * kS);
    EXPECT_FALSE(s.testControl[3].bus.has_value());

    ASSERT_EQ(s.expectations.size(), 8u);
    EXPECT_EQ(CheckOf<StateExpectation>(s, 0).node, 0);
    EXPECT_EQ(CheckOf<StateExpectation>(s, 0).state, 5);
    EXPECT_EQ(CheckOf<StateExpectation>(s, 0).at, 1 * kS);
    EXPECT_EQ(s.expectations[0].description, "body/Gateway is repeat-message at 1s");
    EXPECT_EQ(s.expectations[0].line, 53);
    EXPECT_EQ(CheckOf<StateExpectation>(s, 1).state, 3);
    EXPECT_EQ(CheckOf<StateExpectation>(s, 1).at, 2500 * kMs);
    const auto& window = CheckOf<FrameCountExpectation>(s, 2);
    EXPECT_EQ(window.bus, 0);
    EXPECT_EQ(window.id, 0x400u);
    EXPECT_EQ(window.to, 10 * kS);
    EXPECT_EQ(window.minimum, 5u);
    EXPECT_EQ(window.maximum, 20u);
    EXPECT_EQ(s.expectations[2].description, "5 to 20 frames 0x400 on body from 0s to 10s");
    const auto& exact = CheckOf<FrameCountExpectation>(s, 3);
    EXPECT_FALSE(exact.bus.has_value());
    EXPECT_EQ(exact.from, 0);
    EXPECT_EQ(exact.to, 30 * kS);
    EXPECT_EQ(exact.minimum, 10u);
    EXPECT_EQ(exact.maximum, 10u);
    const auto& extended = CheckOf<FrameCountExpectation>(s, 4);
    EXPECT_TRUE(extended.extended);
    EXPECT_FALSE(extended.maximum.has_value());
    EXPECT_EQ(s.expectations[4].description,
              "at least 1 frames 0x01ABCDEF (extended) on every bus from 0s to 30s");
    EXPECT_FALSE(CheckOf<MessageExpectation>(s, 5).present);
    EXPECT_FALSE(CheckOf<MessageExpectation>(s, 5).node.has_value());
    EXPECT_EQ(CheckOf<MessageExpectation>(s, 6).node, 1);
    EXPECT_EQ(s.expectations[6].description,
              "a message-window line of body/Door contains \"Start from ext. Wakeup\"");
    EXPECT_TRUE(std::holds_alternative<AllAsleepExpectation>(s.expectations[7].check));
}

TEST(ScenarioReader, MinimalScenarioTakesTheDefaults) {
    const std::string dbc = "BU_: A B\n";
    const Scenario s = ReadScenario(
        "end: 1s\nbuses:\n  - {name: can0, database: net.dbc}\nini: |\n  [TIMER]\n  X=1\n",
        "dir/minimal.yaml", [&](const std::string& path) {
            EXPECT_EQ(path, "dir/net.dbc");
            return database::ReadDatabase(dbc, path);
        });
    EXPECT_EQ(s.name, "minimal");
    EXPECT_EQ(s.buses[0].bitRate, 500000u);
    EXPECT_EQ(s.buses[0].nmNodes, (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(s.nodes.size(), 2u);
    EXPECT_EQ(s.nodes[1].name, "B");
    EXPECT_EQ(s.nodes[1].line, 0);
    EXPECT_EQ(s.ini, "[TIMER]\nX=1\n");  // raw text form
    EXPECT_TRUE(s.expectations.empty());
}

TEST(ScenarioReader, ReadsTheFaultsSection) {
    const Scenario s = ReadScenario(
        "end: 10s\n"
        "buses: [{name: body, database: net.dbc}]\n"
        "faults:\n"
        "  seed: 42\n"
        "  errors:\n"
        "    - {id: 0x400, sender: A, nth: 3, kind: form}\n"
        "    - {id: 0x1234567, extended: true, from: 1s, to: 2s, probability: 0.25, kind: crc,\n"
        "       seen_by: B}\n"
        "  lost: [{node: B, sender: A, probability: 1}]\n"
        "  disconnect: [{node: A, from: 2s, to: 3s}, {node: B, from: 9s}]\n"
        "  bus_off:\n"
        "    - {node: A, at: 4s}\n"
        "    - {node: B, at: 5s, recovery: 250ms}\n"
        "    - {node: B, at: 6s, recovery: on-request, recover_at: 7s}\n"
        "  babble: [{id: 0x001, data: [1, 2], period: 1ms, from: 1s, to: 1500ms}]\n",
        "f.yaml",
        [](const std::string& path) { return database::ReadDatabase("BU_: A B\n", path); });
    const Faults& f = s.faults;
    EXPECT_EQ(f.seed, 42u);
    ASSERT_EQ(f.errors.size(), 2u);
    EXPECT_EQ(f.errors[0].frames.id, 0x400u);
    EXPECT_EQ(f.errors[0].frames.sender, 0);
    EXPECT_EQ(f.errors[0].frames.nth, 3u);
    EXPECT_EQ(f.errors[0].kind, FrameErrorKind::Form);
    EXPECT_FALSE(f.errors[0].seenBy);
    EXPECT_TRUE(f.errors[1].frames.extended);
    EXPECT_EQ(f.errors[1].frames.from, 1 * kS);
    EXPECT_EQ(f.errors[1].frames.to, 2 * kS);
    EXPECT_EQ(f.errors[1].frames.probability, 0.25);
    EXPECT_EQ(f.errors[1].seenBy, 1);
    ASSERT_EQ(f.lost.size(), 1u);
    EXPECT_EQ(f.lost[0].node, 1);
    EXPECT_EQ(f.lost[0].frames.probability, 1.0);
    ASSERT_EQ(f.disconnects.size(), 2u);
    EXPECT_EQ(f.disconnects[0].to, 3 * kS);
    EXPECT_FALSE(f.disconnects[1].to);
    ASSERT_EQ(f.busOffs.size(), 3u);
    EXPECT_EQ(f.busOffs[0].recovery, BusOffFault::Recovery::Automatic);
    EXPECT_EQ(f.busOffs[1].recovery, BusOffFault::Recovery::AfterDelay);
    EXPECT_EQ(f.busOffs[1].delay, 250 * kMs);
    EXPECT_EQ(f.busOffs[2].recovery, BusOffFault::Recovery::OnRequest);
    EXPECT_EQ(f.busOffs[2].recoverAt, 7 * kS);
    ASSERT_EQ(f.babblers.size(), 1u);
    EXPECT_EQ(f.babblers[0].can.dlc, 2);
    EXPECT_EQ(f.babblers[0].period, 1 * kMs);
    EXPECT_EQ(f.babblers[0].to, 1500 * kMs);
    EXPECT_TRUE(f.OnBus(0, s.nodes));
    EXPECT_EQ(f.line, 4);  // where the section's map begins
}

TEST(ScenarioReader, TheExampleOfTheFormatReferenceReads) {
    std::ifstream file(KAVREL_SCENARIO_README);
    ASSERT_TRUE(file) << KAVREL_SCENARIO_README;
    std::stringstream readme;
    readme << file.rdbuf();
    const std::string text = readme.str();
    const std::size_t begin = text.find("```yaml\n");
    const std::size_t end = text.find("```", begin + 8);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const Scenario s = ReadScenario(text.substr(begin + 8, end - begin - 8), "README.yaml",
                                    [](const std::string& path) {
                                        return database::ReadDatabase("BU_: Gateway Door\n", path);
                                    });
    EXPECT_EQ(s.nodes.size(), 2u);
    EXPECT_EQ(s.expectations.size(), 6u);
}

}  // namespace
}  // namespace kavrel::scenario
