// The check before a run: what the module needs for every NM node, from the database or
// the scenario's nm section, one line per problem naming the bus, the node and the
// attribute with the two ways to supply it; and where each NM value comes from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/database/dbc_reader.h"
#include "sim/runner/nm_configuration.h"
#include "sim/runner/preflight_check.h"
#include "sim/runner/run_network.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::runner {
namespace {

// Nodes and one message each, and no NM attribute at all.
const std::string kPlainDbc =
    "VERSION \"\"\nBU_: A B C\nBO_ 256 AppA: 8 A\nBO_ 257 AppB: 2 B\nBO_ 258 AppC: 2 C\n";

// The bus entry stands at line 3: lines of its own keys follow from 5 on.
scenario::Scenario Read(const std::string& dbc, const std::string& busKeys,
                        const std::string& rest = "") {
    const std::string text =
        "end: 10s\nbuses:\n  - name: bus\n    database: n.dbc\n" + busKeys + rest;
    return scenario::ReadScenario(
        text, "s.yaml", [&](const std::string& path) { return database::ReadDatabase(dbc, path); });
}

struct PreflightCase {
    const char* name;
    std::string dbc;
    std::string busKeys;
    std::string rest;
    std::vector<std::string> problems;
};

void PrintTo(const PreflightCase& c, std::ostream* out) {
    *out << c.name;
}

const std::string kRange = "    nm: {base_address: 0x500, message_count: 16, node_ids: auto}\n";
const std::string kNmDefinitions =
    "BA_DEF_ \"NmAsrBaseAddress\" HEX 0 0;\nBA_DEF_ \"NmAsrMessageCount\" INT 0 0;\n"
    "BA_DEF_ BU_ \"NmAsrNodeIdentifier\" FLOAT 0 0;\nBA_DEF_ \"NmAsrCanMsgCycleTime\" FLOAT 0 0;\n"
    "BA_DEF_ \"NmAsrTimeoutTime\" FLOAT 0 0;\nBA_DEF_ BO_ \"GenMsgCycleTime\" FLOAT 0 0;\n";

class Preflight : public testing::TestWithParam<PreflightCase> {};

TEST_P(Preflight, GivesOneLinePerProblem) {
    const PreflightCase& c = GetParam();
    const PreflightResult result = CheckBeforeRun(Read(c.dbc, c.busKeys, c.rest));
    EXPECT_EQ(result.problems, c.problems);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Preflight,
    testing::Values(
        PreflightCase{"NothingFromTheScenarioAlone", kPlainDbc, kRange, "", {}},
        PreflightCase{
            "NoNmAttributeAnywhere",
            kPlainDbc,
            "",
            "",
            {"s.yaml:3: bus bus, nodes A, B, C: no NmAsrBaseAddress; give the network attribute "
             "NmAsrBaseAddress in n.dbc or buses[0].nm.base_address in the scenario",
             "s.yaml:3: bus bus, nodes A, B, C: no NmAsrMessageCount; give the network "
             "attribute NmAsrMessageCount in n.dbc or buses[0].nm.message_count in the scenario",
             "s.yaml:3: bus bus, node A: no NmAsrNodeIdentifier; give the node attribute "
             "NmAsrNodeIdentifier in n.dbc or buses[0].nm.node_ids.A (or node_ids: auto) in the "
             "scenario",
             "s.yaml:3: bus bus, node B: no NmAsrNodeIdentifier; give the node attribute "
             "NmAsrNodeIdentifier in n.dbc or buses[0].nm.node_ids.B (or node_ids: auto) in the "
             "scenario",
             "s.yaml:3: bus bus, node C: no NmAsrNodeIdentifier; give the node attribute "
             "NmAsrNodeIdentifier in n.dbc or buses[0].nm.node_ids.C (or node_ids: auto) in the "
             "scenario"}},
        PreflightCase{"OnlyTheNodesThatRunNm",
                      kPlainDbc,
                      "    nm_nodes: [B]\n    nm: {base_address: 0x500, message_count: 1, "
                      "node_ids: {B: 0}}\n",
                      "",
                      {}},
        PreflightCase{"MessageCountFromTheDatabaseAbove512",
                      kPlainDbc + kNmDefinitions + "BA_ \"NmAsrMessageCount\" 600;\n",
                      "    nm: {base_address: 0x500, node_ids: auto}\n",
                      "",
                      {"n.dbc:12: bus bus, nodes A, B, C: NmAsrMessageCount 600 is outside 1 to "
                       "512; correct it in n.dbc, or override it with "
                       "buses[0].nm.message_count"}},
        PreflightCase{"ARangeThatLeavesThe11BitIdentifiers",
                      kPlainDbc,
                      "    nm: {base_address: 2047, message_count: 2, node_ids: {A: 0}}\n"
                      "    nm_nodes: [A]\n",
                      "",
                      {"s.yaml:5: bus bus, node A: NM identifiers 0x7FF to 0x800 "
                       "(NmAsrBaseAddress 0x7FF, NmAsrMessageCount 2) leave the 11-bit range (up "
                       "to 0x7FF); lower the base address, or set its bit 31 (0x800007FF) for "
                       "29-bit identifiers"}},
        PreflightCase{"ABaseThatWrapsBeyond29Bits",
                      kPlainDbc + kNmDefinitions + "BA_ \"NmAsrBaseAddress\" 4294967295;\n",
                      "    nm: {message_count: 8, node_ids: auto}\n",
                      "",
                      {"n.dbc:12: bus bus, nodes A, B, C: NM identifiers 0x7FFFFFFF to 0x80000006 "
                       "(NmAsrBaseAddress 0xFFFFFFFF, NmAsrMessageCount 8) leave the 29-bit range "
                       "(up to 0x1FFFFFFF)"}},
        PreflightCase{"ABaseOf2To32",
                      kPlainDbc + kNmDefinitions + "BA_ \"NmAsrBaseAddress\" 4294967296;\n",
                      "    nm: {message_count: 8, node_ids: auto}\n",
                      "",
                      {"n.dbc:12: bus bus, nodes A, B, C: NmAsrBaseAddress 4294967296 is outside "
                       "0 to 0xFFFFFFFF; correct it in n.dbc, or override it with "
                       "buses[0].nm.base_address"}},
        PreflightCase{"AnExtendedRangeIsFine",
                      kPlainDbc,
                      "    nm: {base_address: 0x98000000, message_count: 3, node_ids: auto}\n",
                      "",
                      {}},
        PreflightCase{"NodeIdentifiersOutsideTheRangeAndTwice",
                      kPlainDbc + kNmDefinitions + "BA_ \"NmAsrNodeIdentifier\" BU_ A 2.5;\n",
                      "    nm:\n      base_address: 0x500\n      message_count: 4\n"
                      "      node_ids: {B: 4}\n",
                      "",
                      {"n.dbc:12: bus bus, node A: NmAsrNodeIdentifier 2.5 is outside 0 to 511; "
                       "correct it in n.dbc, or override it with buses[0].nm.node_ids.A",
                       "s.yaml:8: bus bus, node B: NmAsrNodeIdentifier 4 is not below "
                       "NmAsrMessageCount 4 (its NM identifier 0x504 lies outside 0x500 to "
                       "0x503); correct buses[0].nm.node_ids.B",
                       "s.yaml:3: bus bus, node C: no NmAsrNodeIdentifier; give the node "
                       "attribute NmAsrNodeIdentifier in n.dbc or buses[0].nm.node_ids.C (or "
                       "node_ids: auto) in the scenario"}},
        PreflightCase{"TwoNodesWithOneIdentifier",
                      kPlainDbc,
                      "    nm: {base_address: 0x500, message_count: 4, node_ids: {A: 1, B: 2, "
                      "C: 1}}\n",
                      "",
                      {"s.yaml:5: bus bus, nodes A and C: both have NmAsrNodeIdentifier 1 (NM "
                       "identifier 0x501); give each node its own, in n.dbc or with "
                       "buses[0].nm.node_ids"}},
        PreflightCase{"TimesTheModuleCannotHold",
                      kPlainDbc + kNmDefinitions +
                          "BA_ \"NmAsrCanMsgCycleTime\" 0;\nBA_ \"NmAsrTimeoutTime\" 1e300;\n",
                      kRange,
                      "",
                      {"n.dbc:12: bus bus, nodes A, B, C: NmAsrCanMsgCycleTime 0 ms is outside 1 "
                       "to 4294967295 ms; correct it in n.dbc, or override it with "
                       "buses[0].nm.cycle_time",
                       "n.dbc:13: bus bus, nodes A, B, C: NmAsrTimeoutTime 1e+300 ms is outside 0 "
                       "to 4294967295 ms; correct it in n.dbc, or override it with "
                       "buses[0].nm.timeout_time"}},
        PreflightCase{"ACycleTimeOf0FromTheScenariosIni",
                      kPlainDbc,
                      kRange,
                      "ini: {TIMER: {CANNM_MSG_CYCLE_TIME: 0, NM_TIMEOUT_TIME: 0}}\n",
                      {"s.yaml:3: bus bus, nodes A, B, C: NmAsrCanMsgCycleTime 0 ms is outside 1 "
                       "to 4294967295 ms; correct CANNM_MSG_CYCLE_TIME in the scenario's ini "
                       "(section TIMER), or override it with buses[0].nm.cycle_time"}},
        PreflightCase{"TheIniCycleTimeAsTheModuleReadsIt",
                      kPlainDbc,
                      kRange,
                      "ini: |\n  [TIMER]\n  cannm_msg_cycle_time = \"0x10\"\n",  // reads as 0
                      {"s.yaml:3: bus bus, nodes A, B, C: NmAsrCanMsgCycleTime 0 ms is outside 1 "
                       "to 4294967295 ms; correct CANNM_MSG_CYCLE_TIME in the scenario's ini "
                       "(section TIMER), or override it with buses[0].nm.cycle_time"}},
        PreflightCase{"AnEmptyIniCycleTimeIsTheBuiltInOne",
                      kPlainDbc,
                      kRange,
                      "ini: |\n  [TIMER]\n  CANNM_MSG_CYCLE_TIME=\n  [TIMER]\n"
                      "  CANNM_MSG_CYCLE_TIME=0\n",  // only the first section counts
                      {}},
        PreflightCase{"TheScenarioWinsOverABadDatabaseValue",
                      kPlainDbc + kNmDefinitions + "BA_ \"NmAsrCanMsgCycleTime\" 0;\n",
                      "    nm: {base_address: 0x500, message_count: 16, node_ids: auto, "
                      "cycle_time: 100ms}\n",
                      "",
                      {}},
        PreflightCase{"ANameBeginningWithADigit",
                      "BU_: 2ndNode\n",
                      "    nm: {base_address: 0x500, message_count: 1, node_ids: auto}\n",
                      "",
                      {"s.yaml:3: bus bus, node 2ndNode: the name begins with a digit; a node "
                       "that runs NM needs a name that begins with a letter or '_' (rename it in "
                       "n.dbc, or leave it out of buses[0].nm_nodes)"}},
        PreflightCase{
            "DatabaseFramesThatCannotBeSent",
            kPlainDbc + kNmDefinitions +
                "BO_ 259 AppA2: 8 A\nBO_ 256 AppATwice: 8 A\n"
                "BA_ \"GenMsgCycleTime\" BO_ 256 1e13;\nBA_ \"GenMsgCycleTime\" BO_ 259 0.01;\n",
            kRange,
            "nodes:\n  A: {il: {frames: database}}\n  B: {il: {frames: database}}\n",
            {"n.dbc:13: bus bus, node A: message AppATwice, which the node sends (frames: "
             "database), was skipped: identifier 0x100 already used by 'AppA' (line 3); give it "
             "an identifier of its own, or list the node's frames in the scenario",
             "n.dbc:14: bus bus, node A: message AppA: GenMsgCycleTime 10000000000000 ms is "
             "outside "
             "0.1 to 4294967295 ms (0: not cyclic)",
             "n.dbc:15: bus bus, node A: message AppA2: GenMsgCycleTime 0.01 ms is outside 0.1 "
             "to 4294967295 ms (0: not cyclic)"}},
        // What the reader skipped with a warning is refused where a node sends it: a BO_
        // that could not be read (of the node, or of a sender not read), a cycle time that
        // could not be taken. Node C, which sends no database frames, is not concerned.
        PreflightCase{
            "DatabaseFramesTheReaderCouldNotRead",
            kPlainDbc + kNmDefinitions +
                "BO_ 300 Long: 65 A\nBO_ 301 NoColon 8 A\n"
                "BA_ \"GenMsgCycleTime\" BO_ 257 fast;\nBA_ \"GenMsgCycleTime\" BO_ 258 10;\n",
            kRange,
            "nodes:\n  A: {il: {frames: database}}\n  B: {il: {frames: database}}\n"
            "  C: {il: true}\n",
            {"n.dbc:12: bus bus, node A: message Long cannot be read: message 'Long' length 65 "
             "above 64 bytes; the node sends its messages (frames: database): correct it, or list "
             "the node's frames in the scenario",
             "n.dbc:13: bus bus, node A: message NoColon (its sender could not be read) cannot be "
             "read: expected ':' after the message name, found '8'; the node sends its messages "
             "(frames: database): correct it, or list the node's frames in the scenario",
             "n.dbc:13: bus bus, node B: message NoColon (its sender could not be read) cannot be "
             "read: expected ':' after the message name, found '8'; the node sends its messages "
             "(frames: database): correct it, or list the node's frames in the scenario",
             "n.dbc:14: bus bus, node B: message AppB, which the node sends (frames: database): "
             "expected an attribute value (a number or a quoted string), found 'fast'"}}));

TEST(Preflight, WarnsAboutDatabaseFramesWithoutACycleTime) {
    const PreflightResult result =
        CheckBeforeRun(Read(kPlainDbc + "BO_ 300 Big: 12 B\n", kRange,
                            "nodes:\n  B: {il: {frames: database}}\n  C: {il: true}\n"));
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{
                  "n.dbc:4: bus bus, node B: frames: database sends nothing for messages without "
                  "a cycle time (GenMsgCycleTime): AppB",
                  "n.dbc:6: bus bus, node B: frames: database sends nothing for messages longer "
                  "than 8 bytes: Big"}));
}

TEST(NmConfiguration, TheScenarioWinsAndTheSummarySaysWhereEachValueComesFrom) {
    const scenario::Scenario s = Read(
        "BU_: A B\nBA_DEF_ \"NmAsrBaseAddress\" HEX 0 2047;\nBA_DEF_ \"NmAsrMessageCount\" INT 1 "
        "512;\nBA_DEF_ \"NmAsrTimeoutTime\" INT 1 65535;\nBA_DEF_ BU_ \"GenNodSleepTime\" INT 0 "
        "65535;\nBA_ \"NmAsrBaseAddress\" 1024;\nBA_ \"NmAsrMessageCount\" 8;\n"
        "BA_ \"NmAsrTimeoutTime\" 3000;\nBA_ \"GenNodSleepTime\" BU_ B 500;\n",
        "    nm:\n      message_count: 4\n      node_ids: auto\n      reduced_time: 100ms\n"
        "      nodes: {A: {reduced_time: 200ms, cycle_offset: 10ms}}\n",
        "ini: {TIMER: {nm_repeat_message_time: 1000}}\n");
    const BusNmConfiguration c = ResolveNmConfiguration(s, 0);
    EXPECT_EQ(c.Network("NmAsrBaseAddress").source, NmSource::Database);
    EXPECT_EQ(c.Network("NmAsrBaseAddress").where, "n.dbc:6");
    EXPECT_EQ(c.Network("NmAsrMessageCount").value, 4);  // the scenario's, not the database's
    EXPECT_EQ(c.Network("NmAsrMessageCount").where, "s.yaml:6");
    ASSERT_EQ(c.nodes.size(), 2u);
    EXPECT_EQ(c.nodes[1].attributes.at("NmAsrNodeIdentifier").value, 1);
    EXPECT_EQ(c.nodes[0].attributes.at("NmAsrCanMsgReducedTime").value, 200);
    EXPECT_EQ(c.nodes[1].attributes.at("NmAsrCanMsgReducedTime").value, 100);
    EXPECT_EQ(c.nodes[0].attributes.at("NmAsrCanMsgCycleOffset").value, 10);
    EXPECT_EQ(c.nodes[1].attributes.at("NmAsrCanMsgCycleOffset").source, NmSource::Computed);

    const NmRange range = NmRangeOf(c);
    EXPECT_EQ(range.first, 0x400u);
    EXPECT_EQ(range.end, 0x404u);
    EXPECT_FALSE(range.extended);

    EXPECT_EQ(DescribeNmSources(c),
              (std::vector<std::string>{
                  "base address 0x400 (database)", "message count 4 (scenario)",
                  "node identifiers (scenario, auto)", "cycle time 640 ms (built-in)",
                  "timeout time 3000 ms (database)", "wait bus sleep time 1500 ms (built-in)",
                  "repeat message time 1000 ms (Kavrel.INI)",
                  "cycle offsets (1 scenario, 1 computed)", "reduced times (scenario)",
                  "IL sleep time 4000 ms (built-in)", "node IL sleep times (1 node, database)"}));
}

// Values a database can hold but no 32-bit field or nanosecond count can: converting them
// would be undefined behaviour (the sanitizer build checks float conversions).
TEST(NmConfiguration, ValuesBeyondAnyIntegerGiveNoRangeAndNoFrames) {
    const std::string dbc =
        "BU_: A\nBA_DEF_ \"NmAsrBaseAddress\" FLOAT 0 0;\nBA_DEF_ \"NmAsrMessageCount\" FLOAT 0 "
        "0;\nBA_DEF_ BO_ \"GenMsgCycleTime\" FLOAT 0 0;\n"
        "BO_ 1 Huge: 8 A\nBO_ 2 Large: 8 A\nBO_ 3 Negative: 8 A\nBO_ 4 Short: 8 A\n"
        "BO_ 5 Fastest: 8 A\nBO_ 6 Normal: 8 A\nBO_ 7 Long: 12 A\n"
        "BA_ \"GenMsgCycleTime\" BO_ 1 1e300;\nBA_ \"GenMsgCycleTime\" BO_ 2 1e13;\n"
        "BA_ \"GenMsgCycleTime\" BO_ 3 -5;\nBA_ \"GenMsgCycleTime\" BO_ 4 0.05;\n"
        "BA_ \"GenMsgCycleTime\" BO_ 5 0.1;\nBA_ \"GenMsgCycleTime\" BO_ 6 100;\n"
        "BA_ \"GenMsgCycleTime\" BO_ 7 100;\n";
    for (const char* values :
         {"BA_ \"NmAsrBaseAddress\" 4294967296;\nBA_ \"NmAsrMessageCount\" 8;\n",
          "BA_ \"NmAsrBaseAddress\" 1e300;\nBA_ \"NmAsrMessageCount\" 8;\n",
          "BA_ \"NmAsrBaseAddress\" 0;\nBA_ \"NmAsrMessageCount\" 1e300;\n",
          "BA_ \"NmAsrBaseAddress\" -1;\nBA_ \"NmAsrMessageCount\" 8;\n"}) {
        SCOPED_TRACE(values);
        const NmRange range = NmRangeOf(ResolveNmConfiguration(Read(dbc + values, ""), 0));
        EXPECT_EQ(range.end, 0u);
    }
    const database::NetworkDatabase db = database::ReadDatabase(dbc, "n.dbc");
    const std::vector<scenario::IlFrame> frames = DatabaseIlFrames(db, "A", NmRange{});
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].can.id, 5u);
    EXPECT_EQ(frames[0].cycle, 100'000);  // 0.1 ms, the shortest period
    EXPECT_EQ(frames[1].can.id, 6u);
    EXPECT_EQ(frames[1].cycle, 100'000'000);
}

}  // namespace
}  // namespace kavrel::runner
