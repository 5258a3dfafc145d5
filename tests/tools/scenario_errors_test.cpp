// Every kind of bad scenario gives one error naming the file, the line and the key path.
#include <gtest/gtest.h>

#include <string>

#include "sim/core/input_error.h"
#include "sim/database/dbc_reader.h"
#include "sim/scenario/scenario_reader.h"

namespace kavrel::scenario {
namespace {

// Databases the scenarios below name; anything else is a missing file.
database::NetworkDatabase LoadTestDatabase(const std::string& path) {
    if (path == "body.dbc") {
        return database::ReadDatabase("BU_: A B C\n", path);
    }
    if (path == "chassis.dbc") {
        return database::ReadDatabase("BU_: A D\n", path);
    }
    if (path == "broken.dbc") {
        return database::ReadDatabase("BU_ A\n", path);
    }
    throw InputError(path, 0, "cannot open file: No such file or directory");
}

// Lines 1 to 4 of most cases; the case text starts at line 5.
constexpr const char* kHeader =
    "end: 10s\n"
    "buses:\n"
    "  - name: body\n"
    "    database: body.dbc\n";

struct BadScenario {
    const char* name;
    bool withHeader;
    const char* text;
    const char* message;  // what() of the error
};

void PrintTo(const BadScenario& bad, std::ostream* out) {
    *out << bad.name;
}

class ScenarioErrors : public testing::TestWithParam<BadScenario> {};

TEST_P(ScenarioErrors, NameFileLineAndKey) {
    const BadScenario& bad = GetParam();
    std::string text = std::string(bad.withHeader ? kHeader : "") + bad.text;
    try {
        ReadScenario(text, "s.yaml", LoadTestDatabase);
        FAIL() << "no error for:\n" << text;
    } catch (const InputError& error) {
        EXPECT_EQ(std::string(error.what()), bad.message) << text;
    }
}

constexpr bool H = true;   // with kHeader
constexpr bool N = false;  // the case is the whole file

INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioErrors,
    testing::Values(
        // The file as a whole
        BadScenario{"Empty", N, "",
                    "s.yaml:1: the scenario is empty (expected keys end, buses, ...)"},
        BadScenario{"NotAMap", N, "- a\n- b\n",
                    "s.yaml:1: expected a map of keys and values, found a list"},
        BadScenario{"YamlSyntax", N, "end: 10s\nbuses: [a\n",
                    "s.yaml:3: YAML syntax error: end of sequence flow not found"},
        BadScenario{"DuplicateKey", N, "end: 1s\nend: 2s\n",
                    "s.yaml:2: end: duplicate key (first at line 1)"},
        BadScenario{"TooDeep", N,
                    "end: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
                    "[[[[[[[[[[[[[[[[[[[[[[[[[[[\n",
                    "s.yaml:1: more than 64 nested brackets (the scenario is nested too deeply)"},
        BadScenario{"UnknownTopKey", H, "expectations: []\n",
                    "s.yaml:5: unknown key 'expectations' (expected name, end, buses, nodes, "
                    "inject, test_control, expect, ini, sweep, invariants, faults)"},
        // Times and the end
        BadScenario{"MissingEnd", N, "buses: []\n", "s.yaml:1: missing key 'end'"},
        BadScenario{"NegativeEnd", N, "end: -1s\n", "s.yaml:1: end: negative time -1s"},
        BadScenario{"EndWithoutUnit", N, "end: 10\n",
                    "s.yaml:1: end: missing unit in time '10' (use ns, us, ms, s, min or h)"},
        BadScenario{"EndZero", N, "end: 0s\n", "s.yaml:1: end: the end time must be above 0"},
        // Near the 64-bit limit of nanoseconds, where sums of times overflow.
        BadScenario{"EndAboveTheMaximum", N, "end: 2562047h\n",
                    "s.yaml:1: end: the end time must be at most 10000h"},
        BadScenario{"EndJustAboveTheMaximum", N, "end: 36000000000000001ns\n",
                    "s.yaml:1: end: the end time must be at most 10000h"},
        BadScenario{"EndNotAScalar", N, "end: [1s]\n",
                    "s.yaml:1: end: expected a time such as 100ms or 2.5s, found a list"},
        // Buses and databases
        BadScenario{"NoBus", N, "end: 10s\nbuses: []\n",
                    "s.yaml:2: buses: at least one bus is needed"},
        BadScenario{"MissingDatabaseFile", N,
                    "end: 10s\nbuses:\n  - name: body\n    database: missing.dbc\n",
                    "s.yaml:4: buses[0].database: database 'missing.dbc': cannot open file: No "
                    "such file or directory"},
        BadScenario{"BrokenDatabase", N,
                    "end: 10s\nbuses:\n  - name: body\n    database: broken.dbc\n",
                    "broken.dbc:1: expected ':' after BU_, found 'A'; the run needs the node list "
                    "(BU_)"},
        BadScenario{"BusWithoutDatabase", N, "end: 10s\nbuses:\n  - name: body\n",
                    "s.yaml:3: buses[0]: missing key 'database'"},
        BadScenario{"BusNameWithSpace", N,
                    "end: 10s\nbuses:\n  - name: my bus\n    database: body.dbc\n",
                    "s.yaml:3: buses[0].name: bus name 'my bus' must be non-empty without "
                    "spaces, '/' or '#'"},
        BadScenario{"BusTwice", H, "  - name: body\n    database: body.dbc\n",
                    "s.yaml:5: buses[1].name: bus 'body' defined twice (first at line 3)"},
        BadScenario{"BadBitRate", H, "    bitrate: fast\n",
                    "s.yaml:5: buses[0].bitrate: bad bit rate 'fast' (write e.g. 500k, 500kbit, "
                    "125000)"},
        BadScenario{"UnknownBusKey", H, "    speed: 5\n",
                    "s.yaml:5: buses[0]: unknown key 'speed' (expected name, database, "
                    "bitrate, nm_nodes, nm)"},
        BadScenario{"UnknownNmNode", H, "    nm_nodes: [A, Z]\n",
                    "s.yaml:5: buses[0].nm_nodes[1]: unknown node 'Z' (body.dbc has: A, B, C)"},
        BadScenario{"NmNodeTwice", H, "    nm_nodes: [A, A]\n",
                    "s.yaml:5: buses[0].nm_nodes[1]: node 'A' listed twice"},
        // The nm section of a bus
        BadScenario{"NmUnknownKey", H, "    nm: {cycle: 10ms}\n",
                    "s.yaml:5: buses[0].nm: unknown key 'cycle' (expected base_address, "
                    "message_count, cycle_time, timeout_time, wait_bus_sleep_time, "
                    "repeat_message_time, reduced_time, sleep_time, node_ids, nodes)"},
        BadScenario{"NmMessageCountTooLarge", H, "    nm: {message_count: 513}\n",
                    "s.yaml:5: buses[0].nm.message_count: 513 is out of range 1 to 512"},
        BadScenario{"NmBaseAddressBeyond32Bits", H, "    nm: {base_address: 0x100000000}\n",
                    "s.yaml:5: buses[0].nm.base_address: 0x100000000 is out of range 0 to "
                    "4294967295"},
        BadScenario{"NmCycleTimeZero", H, "    nm: {cycle_time: 0}\n",
                    "s.yaml:5: buses[0].nm.cycle_time: 0 ms is out of range: the cycle time "
                    "must be 1 to 4294967295 ms"},
        BadScenario{"NmTimeWithoutUnit", H, "    nm: {timeout_time: 2000}\n",
                    "s.yaml:5: buses[0].nm.timeout_time: missing unit in time '2000' (use ns, "
                    "us, ms, s, min or h)"},
        BadScenario{"NmTimeNotWholeMs", H, "    nm: {repeat_message_time: 2500us}\n",
                    "s.yaml:5: buses[0].nm.repeat_message_time: 2.5ms is not a whole number of "
                    "milliseconds (the module keeps its times in ms)"},
        BadScenario{"NmTimeBeyond32Bits", H, "    nm: {sleep_time: 4294967296ms}\n",
                    "s.yaml:5: buses[0].nm.sleep_time: 4294967296 ms is out of range: the IL "
                    "sleep time must be 0 to 4294967295 ms"},
        BadScenario{"NmNodeIdsNeitherAutoNorMap", H, "    nm: {node_ids: [1, 2]}\n",
                    "s.yaml:5: buses[0].nm.node_ids: expected auto or a map of node names to "
                    "identifiers, such as {Gateway: 1, Door: 2}"},
        BadScenario{"NmNodeIdOfUnknownNode", H, "    nm: {node_ids: {Z: 1}}\n",
                    "s.yaml:5: buses[0].nm.node_ids.Z: unknown node 'Z' (not in body.dbc)"},
        BadScenario{"NmNodeIdOfNodeWithoutNm", H,
                    "    nm_nodes: [A]\n    nm: {node_ids: {A: 0, B: 1}}\n",
                    "s.yaml:6: buses[0].nm.node_ids.B: node 'B' does not run NM on bus body (it "
                    "is not in nm_nodes)"},
        BadScenario{"NmNodeIdTooLarge", H, "    nm: {node_ids: {A: 512}}\n",
                    "s.yaml:5: buses[0].nm.node_ids.A: 512 is out of range 0 to 511"},
        BadScenario{"NmNodeKeyUnknown", H, "    nm:\n      nodes: {A: {timeout_time: 1s}}\n",
                    "s.yaml:6: buses[0].nm.nodes.A: unknown key 'timeout_time' (expected "
                    "cycle_offset, reduced_time, sleep_time)"},
        // Nodes
        BadScenario{"UnknownNode", H, "nodes:\n  Z: {}\n",
                    "s.yaml:6: nodes.Z: unknown node 'Z' (not in the database; it has: A, B, C)"},
        BadScenario{"NodeWithoutModule", H, "    nm_nodes: [A]\nnodes:\n  B: {}\n",
                    "s.yaml:7: nodes.B: node 'B' is in body.dbc but does not run the module (not "
                    "in buses[0].nm_nodes)"},
        BadScenario{"AmbiguousNode", H,
                    "  - name: chassis\n    database: chassis.dbc\nnodes:\n  A: {}\n",
                    "s.yaml:8: nodes.A: node 'A' is on several buses; write bus/A"},
        BadScenario{"NodeOnUnknownBus", H, "nodes:\n  chassis/A: {}\n",
                    "s.yaml:6: nodes.chassis/A: unknown bus 'chassis' in 'chassis/A'"},
        BadScenario{"NodeTwice", H, "nodes:\n  A: {}\n  body/A: {}\n",
                    "s.yaml:7: nodes.body/A: node configured twice"},
        BadScenario{"UnknownNodeKey", H, "nodes:\n  A:\n    script: x\n",
                    "s.yaml:7: nodes.A: unknown key 'script' (expected il, actions, callbacks)"},
        // Actions and script calls
        BadScenario{"NegativeActionTime", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: Nm_NetworkRequest}\n"
                    "      - {at: 2s, call: Nm_NetworkRelease}\n"
                    "      - {at: -1s, call: Nm_GetState}\n",
                    "s.yaml:10: nodes.A.actions[2].at: negative time -1s"},
        BadScenario{"ActionAfterEnd", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 11s, call: Nm_GetState}\n",
                    "s.yaml:8: nodes.A.actions[0].at: 11s is after the end time 10s"},
        BadScenario{"ActionWithoutTime", H,
                    "nodes:\n  A:\n    actions:\n      - {call: Nm_GetState}\n",
                    "s.yaml:8: nodes.A.actions[0]: missing key 'at'"},
        BadScenario{"ActionAsName", H, "nodes:\n  A:\n    actions: [Nm_GetState]\n",
                    "s.yaml:7: nodes.A.actions[0]: expected a map of keys and values, found a "
                    "single value"},
        BadScenario{"UnknownFunction", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: Nm_Sleep}\n",
                    "s.yaml:8: nodes.A.actions[0].call: unknown script function 'Nm_Sleep' (not "
                    "one of the 24 Nm_ functions)"},
        BadScenario{"MisspeltFunction", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: Nm_NetworkReqest}\n",
                    "s.yaml:8: nodes.A.actions[0].call: unknown script function "
                    "'Nm_NetworkReqest' (not one of the 24 Nm_ functions; did you mean "
                    "Nm_NetworkRequest?)"},
        BadScenario{"FunctionInWrongCase", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: nm_networkrequest}\n",
                    "s.yaml:8: nodes.A.actions[0].call: unknown script function "
                    "'nm_networkrequest' (not one of the 24 Nm_ functions; did you mean "
                    "Nm_NetworkRequest?)"},
        BadScenario{"CallbackCalledAsFunction", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: Nm_PduRxInd}\n",
                    "s.yaml:8: nodes.A.actions[0].call: unknown script function 'Nm_PduRxInd' "
                    "(not one of the 24 Nm_ functions; Nm_PduRxInd is a callback the module "
                    "calls, not a function to call)"},
        BadScenario{"MissingArgument", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: Nm_GetNodeState}\n",
                    "s.yaml:8: nodes.A.actions[0].args: Nm_GetNodeState takes 1 argument "
                    "(nodeId), 0 arguments given"},
        BadScenario{"ExtraArgument", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: Nm_NetworkRequest, "
                    "args: [1]}\n",
                    "s.yaml:8: nodes.A.actions[0].args: Nm_NetworkRequest takes no arguments, "
                    "1 argument given"},
        BadScenario{"UserDataAsLooseBytes", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: Nm_SetUserData, args: "
                    "[1, 2, 3]}\n",
                    "s.yaml:8: nodes.A.actions[0].args: Nm_SetUserData takes 1 or 2 arguments "
                    "(userData, optional count; write the bytes as one list, args: [[1, 2, 3]], "
                    "or as hex, args: [\"01 02 03\"]), 3 arguments given"},
        BadScenario{"UserDataCountTooLarge", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: Nm_SetUserData, args: "
                    "[[1, 2], 3]}\n",
                    "s.yaml:8: nodes.A.actions[0].args[1]: 3 is out of range 0 to 2"},
        BadScenario{"ByteOutOfRange", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: Nm_SetUserData, args: "
                    "[[1, 256]]}\n",
                    "s.yaml:8: nodes.A.actions[0].args[0][1]: 256 is out of range 0 to 255"},
        BadScenario{"ArgumentNotANumber", H,
                    "nodes:\n  A:\n    actions:\n      - {at: 1s, call: Nm_GetDLLInfo, args: "
                    "[high]}\n",
                    "s.yaml:8: nodes.A.actions[0].args[0]: expected a whole number (decimal or "
                    "0x hex), found 'high'"},
        // Callbacks
        BadScenario{"UnknownCallback", H, "nodes:\n  A:\n    callbacks:\n      Nm_WakeUpInd: []\n",
                    "s.yaml:8: nodes.A.callbacks.Nm_WakeUpInd: unknown callback 'Nm_WakeUpInd' "
                    "(expected one of the 9 Nm_...Ind callbacks or Nm_StateChangeNotification)"},
        BadScenario{"MisspeltCallback", H,
                    "nodes:\n  A:\n    callbacks:\n      Nm_NetwrokModeInd: []\n",
                    "s.yaml:8: nodes.A.callbacks.Nm_NetwrokModeInd: unknown callback "
                    "'Nm_NetwrokModeInd' (expected one of the 9 Nm_...Ind callbacks or "
                    "Nm_StateChangeNotification; did you mean Nm_NetworkModeInd?)"},
        BadScenario{"FunctionAsCallback", H,
                    "nodes:\n  A:\n    callbacks:\n      Nm_NetworkRequest: []\n",
                    "s.yaml:8: nodes.A.callbacks.Nm_NetworkRequest: unknown callback "
                    "'Nm_NetworkRequest' (expected one of the 9 Nm_...Ind callbacks or "
                    "Nm_StateChangeNotification; Nm_NetworkRequest is a function, not a "
                    "callback)"},
        BadScenario{"TimedCallInCallback", H,
                    "nodes:\n  A:\n    callbacks:\n      Nm_NetworkModeInd:\n"
                    "        - {at: 1s, call: Nm_GetState}\n",
                    "s.yaml:9: nodes.A.callbacks.Nm_NetworkModeInd[0]: unknown key 'at' "
                    "(expected call, args)"},
        // Interaction layer
        BadScenario{"IlNotABool", H, "nodes:\n  A:\n    il: maybe\n",
                    "s.yaml:7: nodes.A.il: expected true or false, found 'maybe'"},
        BadScenario{"IlFramesMisspeltDatabase", H, "nodes:\n  A:\n    il: {frames: databse}\n",
                    "s.yaml:7: nodes.A.il.frames: expected a list of frames or 'database', "
                    "found 'databse'; did you mean database?"},
        BadScenario{"MisspeltIlKey", H, "nodes:\n  A:\n    il: {activ: false}\n",
                    "s.yaml:7: nodes.A.il: unknown key 'activ' (expected active, events, "
                    "frames; did you mean active?)"},
        BadScenario{"IlEventWithoutTime", H,
                    "nodes:\n  A:\n    il:\n      events:\n        - {active: false}\n",
                    "s.yaml:9: nodes.A.il.events[0]: missing key 'at'"},
        BadScenario{"IlEventBothKinds", H,
                    "nodes:\n  A:\n    il:\n      events:\n        - {at: 1s, active: false, "
                    "event: 0}\n",
                    "s.yaml:9: nodes.A.il.events[0]: give either 'active: true|false' or "
                    "'event: need-network'"},
        BadScenario{"IlFrameIdTooLarge", H,
                    "nodes:\n  A:\n    il:\n      frames:\n        - {id: 0x800, cycle: 10ms}\n",
                    "s.yaml:9: nodes.A.il.frames[0].id: identifier 0x800 above 0x7FF (add "
                    "extended: true for a 29-bit identifier)"},
        BadScenario{"IlFrameWithoutCycle", H,
                    "nodes:\n  A:\n    il:\n      frames:\n        - {id: 0x100}\n",
                    "s.yaml:9: nodes.A.il.frames[0]: missing key 'cycle'"},
        BadScenario{"IlFrameZeroCycle", H,
                    "nodes:\n  A:\n    il:\n      frames:\n        - {id: 0x100, cycle: 0}\n",
                    "s.yaml:9: nodes.A.il.frames[0].cycle: the cycle time must be at least "
                    "100us"},
        // 1 ns: a frame per nanosecond would flood the transmit queue.
        BadScenario{"IlFrameCycleBelowTheLowerBound", H,
                    "nodes:\n  A:\n    il:\n      frames:\n        - {id: 0x100, cycle: 99999ns}\n",
                    "s.yaml:9: nodes.A.il.frames[0].cycle: the cycle time must be at least "
                    "100us"},
        // Injected frames
        BadScenario{"InjectWithoutBusOnTwoBuses", H,
                    "  - name: chassis\n    database: chassis.dbc\ninject:\n  - {at: 1s, id: 1}\n",
                    "s.yaml:8: inject[0].bus: missing key 'bus' (the scenario has several buses)"},
        BadScenario{"InjectOnUnknownBus", H, "inject:\n  - {at: 1s, bus: can9, id: 1}\n",
                    "s.yaml:6: inject[0].bus: unknown bus 'can9' (buses: body)"},
        BadScenario{"InjectTooMuchData", H,
                    "inject:\n  - {at: 1s, id: 1, data: \"00 01 02 03 04 05 06 07 08\"}\n",
                    "s.yaml:6: inject[0].data: 9 bytes given, at most 8 allowed"},
        BadScenario{"InjectOddHex", H, "inject:\n  - {at: 1s, id: 1, data: \"0 01\"}\n",
                    "s.yaml:6: inject[0].data: odd number of hex digits in '0 01'"},
        BadScenario{"InjectShortDlc", H, "inject:\n  - {at: 1s, id: 1, data: [1, 2], dlc: 1}\n",
                    "s.yaml:6: inject[0].dlc: dlc 1 is shorter than the 2 data bytes"},
        BadScenario{"InjectExtendedTooLarge", H,
                    "inject:\n  - {at: 1s, id: 0x20000000, extended: true}\n",
                    "s.yaml:6: inject[0].id: identifier 0x20000000 above 0x1FFFFFFF (29 bits)"},
        BadScenario{"InjectPeriodOf1ns", H, "inject:\n  - {at: 1s, id: 1, period: 1ns}\n",
                    "s.yaml:6: inject[0].period: the period must be at least 100us"},
        BadScenario{"InjectCountWithoutPeriod", H, "inject:\n  - {at: 1s, id: 1, count: 3}\n",
                    "s.yaml:6: inject[0].count: a count needs a period"},
        // Test control
        BadScenario{"UnknownTestControlRequest", H, "test_control:\n  - {at: 1s, do: sleep}\n",
                    "s.yaml:6: test_control[0].do: unknown request 'sleep' (expected request, "
                    "release, allow-switching or forbid-switching)"},
        BadScenario{"MisspeltTestControlRequest", H,
                    "test_control:\n  - {at: 1s, do: forbid-swiching}\n",
                    "s.yaml:6: test_control[0].do: unknown request 'forbid-swiching' (expected "
                    "request, release, allow-switching or forbid-switching; did you mean "
                    "forbid-switching?)"},
        BadScenario{"TestControlWithoutRequest", H, "test_control:\n  - {at: 1s, bus: body}\n",
                    "s.yaml:6: test_control[0]: missing key 'do'"},
        // Expectations
        BadScenario{"ExpectationOfNoKind", H, "expect:\n  - {node: A, at: 1s}\n",
                    "s.yaml:6: expect[0]: expected one of the keys state, frames, message, "
                    "all_asleep"},
        BadScenario{"TwoExpectationsInOne", H,
                    "expect:\n  - {state: 1, frames: 0x400, node: A, at: 1s}\n",
                    "s.yaml:6: expect[0]: one expectation per entry: both 'state' and 'frames' "
                    "given"},
        BadScenario{"UnknownState", H, "expect:\n  - {state: sleeping, node: A, at: 1s}\n",
                    "s.yaml:6: expect[0].state: unknown NM state 'sleeping' (expected bus-sleep, "
                    "prepare-bus-sleep, ready-sleep, normal-operation, repeat-message or 1 to 5)"},
        BadScenario{"MisspeltState", H, "expect:\n  - {state: ready-slep, node: A, at: 1s}\n",
                    "s.yaml:6: expect[0].state: unknown NM state 'ready-slep' (expected "
                    "bus-sleep, prepare-bus-sleep, ready-sleep, normal-operation, "
                    "repeat-message or 1 to 5; did you mean ready-sleep?)"},
        BadScenario{"StateOfUnknownNode", H, "expect:\n  - {state: 1, node: Q, at: 1s}\n",
                    "s.yaml:6: expect[0].node: unknown node 'Q' (not in the database; it has: "
                    "A, B, C)"},
        BadScenario{"FramesWithoutBound", H, "expect:\n  - {frames: 0x400}\n",
                    "s.yaml:6: expect[0]: frames needs count, min or max"},
        BadScenario{"FramesCountAndMin", H, "expect:\n  - {frames: 0x400, count: 2, min: 1}\n",
                    "s.yaml:6: expect[0].count: give either count or min/max, not both"},
        BadScenario{"FramesMaxBelowMin", H, "expect:\n  - {frames: 0x400, min: 5, max: 2}\n",
                    "s.yaml:6: expect[0].max: max 2 is below min 5"},
        BadScenario{"FramesWindowReversed", H,
                    "expect:\n  - {frames: 0x400, from: 5s, to: 1s, min: 1}\n",
                    "s.yaml:6: expect[0].to: the window ends (1s) before it begins (5s)"},
        BadScenario{"EmptyMessageText", H, "expect:\n  - {message: \"\"}\n",
                    "s.yaml:6: expect[0].message: the text to look for is empty"},
        BadScenario{"AllAsleepFalse", H, "expect:\n  - {all_asleep: false}\n",
                    "s.yaml:6: expect[0].all_asleep: all_asleep: false checks nothing; remove "
                    "it or write true"},
        BadScenario{"UnknownExpectationKey", H,
                    "expect:\n  - {state: 1, node: A, at: 1s, within: 1s}\n",
                    "s.yaml:6: expect[0]: unknown key 'within' (expected state, node, at)"},
        // INI
        BadScenario{"IniValueNotScalar", H, "ini:\n  TIMER:\n    T_SLEEPTIME: [1]\n",
                    "s.yaml:7: ini.TIMER.T_SLEEPTIME: expected a text value, found a list"},
        // Faults
        BadScenario{"FaultUnknownKind", H,
                    "faults:\n  errors: [{sender: A, nth: 1, kind: parity}]\n",
                    "s.yaml:6: faults.errors[0].kind: unknown error kind 'parity' (expected bit, "
                    "stuff, form, crc or ack)"},
        BadScenario{
            "FaultCrcSeenByTransmitter", H, "faults:\n  errors: [{sender: A, nth: 1, kind: crc}]\n",
            "s.yaml:6: faults.errors[0]: a crc error is seen by a receiver: give 'seen_by' a node"},
        BadScenario{"FaultAckSeenByReceiver", H,
                    "faults:\n  errors: [{sender: A, nth: 1, kind: ack, seen_by: B}]\n",
                    "s.yaml:6: faults.errors[0]: an ack error is seen by the transmitter only"},
        BadScenario{
            "FaultSeenByItsSender", H, "faults:\n  errors: [{sender: A, nth: 1, seen_by: A}]\n",
            "s.yaml:6: faults.errors[0].seen_by: the sender sees its own error as 'transmitter'"},
        BadScenario{"FaultNthWithProbability", H,
                    "faults:\n  errors: [{id: 0x400, nth: 2, probability: 0.5}]\n",
                    "s.yaml:6: faults.errors[0].nth: 'nth' stands alone (not with 'probability', "
                    "'from' or 'to')"},
        BadScenario{"FaultWithoutSelection", H, "faults:\n  errors: [{id: 0x400}]\n",
                    "s.yaml:6: faults.errors[0]: say which frames: 'nth', a window 'from'/'to', or "
                    "'probability'"},
        BadScenario{"FaultProbabilityAboveOne", H,
                    "faults:\n  errors: [{id: 0x400, probability: 1.5}]\n",
                    "s.yaml:6: faults.errors[0].probability: '1.5' is not a probability (a number "
                    "from 0 to 1)"},
        BadScenario{"FaultWindowWithoutTo", H, "faults:\n  lost: [{node: B, from: 1s}]\n",
                    "s.yaml:6: faults.lost[0]: a window needs both 'from' and 'to'"},
        BadScenario{"FaultWindowReversed", H, "faults:\n  lost: [{node: B, from: 3s, to: 1s}]\n",
                    "s.yaml:6: faults.lost[0].to: 'to' lies before 'from'"},
        BadScenario{"FaultDisconnectPastEnd", H, "faults:\n  disconnect: [{node: B, from: 11s}]\n",
                    "s.yaml:6: faults.disconnect[0].from: 11s is after the end time 10s"},
        BadScenario{"FaultUnknownRecovery", H,
                    "faults:\n  bus_off: [{node: B, at: 1s, recovery: never}]\n",
                    "s.yaml:6: faults.bus_off[0].recovery: unknown recovery 'never' (expected "
                    "automatic, on-request or a delay such as 100ms)"},
        BadScenario{
            "FaultRecoverAtWithoutRequest", H,
            "faults:\n  bus_off: [{node: B, at: 1s, recover_at: 2s}]\n",
            "s.yaml:6: faults.bus_off[0].recover_at: 'recover_at' goes with recovery: on-request"},
        BadScenario{
            "FaultRecoverAtBeforeAt", H,
            "faults:\n  bus_off: [{node: B, at: 3s, recovery: on-request, recover_at: 2s}]\n",
            "s.yaml:6: faults.bus_off[0].recover_at: 'recover_at' lies before 'at'"},
        BadScenario{"FaultBabblerWithoutWindow", H,
                    "faults:\n  babble: [{id: 0x001, period: 1ms}]\n",
                    "s.yaml:6: faults.babble[0]: a babbler needs 'from' and 'to'"},
        BadScenario{"FaultBabblerTooFast", H,
                    "faults:\n  babble: [{id: 0x001, period: 10us, from: 1s, to: 2s}]\n",
                    "s.yaml:6: faults.babble[0].period: the period must be at least 100us"},
        BadScenario{"FaultUnknownSection", H, "faults:\n  error: []\n",
                    "s.yaml:6: faults: unknown key 'error' (expected seed, errors, lost, "
                    "disconnect, bus_off, babble; did you mean errors?)"}),
    [](const testing::TestParamInfo<BadScenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrel::scenario
