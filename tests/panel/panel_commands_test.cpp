// The page's commands as the run reads them: a table of texts with what each becomes or
// why it is refused; script-call arguments follow the scenario's rules.
#include "sim/panel/panel_commands.h"

#include <gtest/gtest.h>

namespace kavrel::panel {
namespace {

TEST(PanelCommands, RefusesWhatAScenarioWouldRefuse) {
    struct Case {
        const char* text;
        const char* why;  // a part of the reason
    };
    const Case cases[] = {
        {"not json", "JSON object"},
        {"[1]", "JSON object"},
        {R"({"op": "fly"})", "unknown op fly"},
        {R"({"op": "call", "function": "Nm_NetworkRequest"})", "\"node\""},
        {R"({"op": "call", "node": -1, "function": "Nm_NetworkRequest"})", "\"node\""},
        {R"({"op": "call", "node": 0, "function": "Nm_Fly"})", "unknown script function"},
        {R"({"op": "call", "node": 0, "function": "Nm_NetworkRequest", "args": [1]})",
         "takes no arguments"},
        {R"({"op": "call", "node": 0, "function": "Nm_SetVerbosity"})", "takes 1 argument"},
        {R"({"op": "call", "node": 0, "function": "Nm_SetVerbosity", "args": [4294967296]})",
         "takes 1 argument"},
        {R"({"op": "call", "node": 0, "function": "Nm_SetUserData", "args": [[256]]})", "0 to 255"},
        {R"({"op": "call", "node": 0, "function": "Nm_SetUserData", "args": [[1, 2], 3]})",
         "count"},
        {R"({"op": "call", "node": 0, "function": "Nm_GetUserData", "args": [4097]})", "0 to 4096"},
        {R"({"op": "inject", "bus": 0, "id": 2048, "data": ""})", "does not fit"},
        {R"({"op": "inject", "bus": 0, "id": 1, "data": "123"})", "hex"},
        {R"({"op": "inject", "bus": 0, "id": 1, "data": "000000000000000000"})", "hex"},
        {R"({"op": "inject", "bus": 0, "id": 1, "data": "zz"})", "hex"},
        {R"({"op": "test-control", "do": "sleep"})", "\"do\""},
        {R"({"op": "test-control", "do": "request", "bus": 3})", "\"bus\" is a name"},
        {R"({"op": "test-control", "do": "request", "node": ""})", "\"node\" is a name"},
        {R"({"op": "speed"})", "factor"},
        {R"({"op": "speed", "factor": -1})", "factor"},
        {R"({"op": "speed", "factor": 0.001})", "factor"},
        {R"({"op": "speed", "factor": 1001})", "factor"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(ParseCommand(c.text, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
    }
}

TEST(PanelCommands, ReadsCallsWithTheirArguments) {
    std::string why;
    auto command = ParseCommand(
        R"({"op": "call", "node": 3, "function": "Nm_SetUserData", "args": [[16, 32, 48], 2]})",
        why);
    ASSERT_TRUE(command) << why;
    const auto& call = std::get<CallCommand>(*command);
    EXPECT_EQ(call.node, 3);
    EXPECT_EQ(call.call.function, scenario::ScriptFunction::SetUserData);
    EXPECT_EQ(call.call.bytes, (std::vector<std::uint8_t>{16, 32, 48}));
    EXPECT_EQ(call.call.value, 2u);

    // A negative 32-bit value wraps, as in a scenario; a buffer length has its default.
    command = ParseCommand(
        R"({"op": "call", "node": 0, "function": "Nm_SetVerbosity", "args": [-1]})", why);
    ASSERT_TRUE(command) << why;
    EXPECT_EQ(std::get<CallCommand>(*command).call.value, 0xFFFFFFFFu);
    command = ParseCommand(R"({"op": "call", "node": 0, "function": "Nm_GetUserData"})", why);
    ASSERT_TRUE(command) << why;
    EXPECT_EQ(std::get<CallCommand>(*command).call.value, 8u);

    command = ParseCommand(
        R"({"op": "inject", "bus": 1, "id": 419361024, "extended": true, "data": "1F 00"})", why);
    ASSERT_TRUE(command) << why;
    const auto& inject = std::get<InjectCommand>(*command);
    EXPECT_EQ(inject.bus, 1);
    EXPECT_TRUE(inject.frame.extended);
    EXPECT_EQ(inject.frame.dlc, 2);
    EXPECT_EQ(inject.frame.data[0], 0x1F);
    command =
        ParseCommand(R"({"op": "test-control", "do": "forbid-switching", "node": "Door"})", why);
    ASSERT_TRUE(command) << why;
    const auto& control = std::get<TestControlCommand>(*command).request;
    EXPECT_EQ(control.operation, scenario::TestControlRequest::Operation::ForbidSwitching);
    EXPECT_FALSE(control.bus);
    EXPECT_EQ(control.node, "Door");
    command = ParseCommand(R"({"op": "speed", "factor": 0})", why);
    ASSERT_TRUE(command) << why;
    EXPECT_EQ(std::get<SpeedCommand>(*command).factor, 0.0);
}

}  // namespace
}  // namespace kavrel::panel
