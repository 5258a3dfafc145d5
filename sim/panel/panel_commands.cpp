#include "sim/panel/panel_commands.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "sim/core/hex_digit.h"
#include "sim/scenario/script_functions.h"

namespace kavrel::panel {

namespace {

using nlohmann::json;

std::optional<std::int64_t> Integer(const json& value, std::int64_t low, std::int64_t high) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    const std::int64_t number = value.get<std::int64_t>();
    if (number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

// The arguments as a scenario gives them (see the scenario format): none, one value, the
// bytes with an optional count, or an optional buffer length.
bool ReadArguments(const scenario::ScriptFunctionInfo& info, const json& args,
                   scenario::ScriptCall& call, std::string& why) {
    const std::string name(info.name);
    switch (info.args) {
        case scenario::ScenarioArgs::None:
            if (!args.empty()) {
                why = name + " takes no arguments";
                return false;
            }
            return true;
        case scenario::ScenarioArgs::Value: {
            const auto value =
                args.size() == 1 ? Integer(args[0], -2147483648LL, 4294967295LL) : std::nullopt;
            if (!value) {
                why = name + " takes 1 argument (" + std::string(info.argument) +
                      ", a 32-bit number)";
                return false;
            }
            call.value = static_cast<std::uint32_t>(*value);
            return true;
        }
        case scenario::ScenarioArgs::Bytes: {
            if (args.empty() || args.size() > 2 || !args[0].is_array() || args[0].size() > 64) {
                why = name + " takes 1 or 2 arguments (at most 64 bytes, optional count)";
                return false;
            }
            for (const json& byte : args[0]) {
                const auto value = Integer(byte, 0, 255);
                if (!value) {
                    why = name + ": a byte is a number 0 to 255";
                    return false;
                }
                call.bytes.push_back(static_cast<std::uint8_t>(*value));
            }
            call.value = static_cast<std::uint32_t>(call.bytes.size());
            if (args.size() == 2) {
                const auto count =
                    Integer(args[1], 0, static_cast<std::int64_t>(call.bytes.size()));
                if (!count) {
                    why = name + ": the count is 0 to the number of bytes";
                    return false;
                }
                call.value = static_cast<std::uint32_t>(*count);
            }
            return true;
        }
        case scenario::ScenarioArgs::BufferLength: {
            call.value = info.defaultValue;
            if (args.size() > 1) {
                why = name + " takes at most 1 argument (" + std::string(info.argument) + ")";
                return false;
            }
            if (args.size() == 1) {
                const auto value = Integer(args[0], 0, 4096);
                if (!value) {
                    why = name + ": " + std::string(info.argument) + " is 0 to 4096";
                    return false;
                }
                call.value = static_cast<std::uint32_t>(*value);
            }
            return true;
        }
    }
    return false;
}

std::optional<PanelCommand> ReadCall(const json& command, std::string& why) {
    const auto node = command.find("node");
    const auto function = command.find("function");
    if (node == command.end() || !Integer(*node, 0, 1 << 20) || function == command.end() ||
        !function->is_string()) {
        why = "call needs \"node\" (a number) and \"function\" (a name)";
        return std::nullopt;
    }
    const std::string name = function->get<std::string>();
    const scenario::ScriptFunctionInfo* info = scenario::FindScriptFunction(name);
    if (info == nullptr) {
        why = "unknown script function " + name;
        return std::nullopt;
    }
    const auto args = command.find("args");
    const json list = args == command.end() || args->is_null() ? json::array() : *args;
    if (!list.is_array()) {
        why = "\"args\" is a list";
        return std::nullopt;
    }
    CallCommand call;
    call.node = node->get<int>();
    call.call.function = info->function;
    if (!ReadArguments(*info, list, call.call, why)) {
        return std::nullopt;
    }
    return call;
}

std::optional<PanelCommand> ReadInject(const json& command, std::string& why) {
    const auto bus = command.find("bus");
    const auto id = command.find("id");
    const auto data = command.find("data");
    const bool extended = command.value("extended", false);
    const auto busNumber = bus == command.end() ? std::nullopt : Integer(*bus, 0, 1 << 20);
    const auto idNumber = id == command.end() ? std::nullopt : Integer(*id, 0, 0x1FFFFFFF);
    if (!busNumber || !idNumber || data == command.end() || !data->is_string()) {
        why = "inject needs \"bus\" (a number), \"id\" and \"data\" (hex)";
        return std::nullopt;
    }
    std::string digits;
    for (const char c : data->get<std::string>()) {
        if (c != ' ') {
            digits += c;
        }
    }
    std::uint8_t bytes[8] = {};
    if (digits.size() % 2 != 0 || digits.size() > 16) {
        why = "inject: data is at most 8 bytes of hex";
        return std::nullopt;
    }
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = sim::HexDigit(digits[i]);
        const int low = sim::HexDigit(digits[i + 1]);
        if (high < 0 || low < 0) {
            why = "inject: data is at most 8 bytes of hex";
            return std::nullopt;
        }
        bytes[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    const std::optional<sim::CanFrame> frame =
        sim::CanFrame::FromParts(static_cast<std::uint32_t>(*idNumber), extended,
                                 static_cast<std::uint8_t>(digits.size() / 2), bytes);
    if (!frame) {
        why = "inject: the identifier does not fit its format (11 bits unless extended)";
        return std::nullopt;
    }
    return InjectCommand{static_cast<int>(*busNumber), *frame};
}

// A bus or node name as the test-control service takes it: a string, or null (absent) for
// every bus or node. Names are passed unchecked, as a scenario passes them.
bool ReadName(const json& command, const char* key, std::optional<std::string>& name,
              std::string& why) {
    const auto value = command.find(key);
    if (value == command.end() || value->is_null()) {
        return true;
    }
    if (!value->is_string() || value->get<std::string>().empty()) {
        why = std::string("test-control: \"") + key + "\" is a name or null (every one)";
        return false;
    }
    name = value->get<std::string>();
    return true;
}

std::optional<PanelCommand> ReadTestControl(const json& command, std::string& why) {
    using Operation = scenario::TestControlRequest::Operation;
    static const std::pair<const char*, Operation> kOperations[] = {
        {"request", Operation::Request},
        {"release", Operation::Release},
        {"allow-switching", Operation::AllowSwitching},
        {"forbid-switching", Operation::ForbidSwitching}};
    const std::string what = command.value("do", std::string());
    TestControlCommand control;
    bool known = false;
    for (const auto& [name, operation] : kOperations) {
        if (what == name) {
            control.request.operation = operation;
            known = true;
        }
    }
    if (!known) {
        why = "test-control: \"do\" is request, release, allow-switching or forbid-switching";
        return std::nullopt;
    }
    if (!ReadName(command, "bus", control.request.bus, why) ||
        !ReadName(command, "node", control.request.node, why)) {
        return std::nullopt;
    }
    return control;
}

std::optional<PanelCommand> ReadSpeed(const json& command, std::string& why) {
    const auto factor = command.find("factor");
    if (factor != command.end() && factor->is_number()) {
        const double value = factor->get<double>();
        if (value == 0 || (value >= kSlowestSpeed && value <= kFastestSpeed)) {
            return SpeedCommand{value};
        }
    }
    why = "speed: \"factor\" is 0.01 to 1000 times real time, or 0 (as fast as possible)";
    return std::nullopt;
}

}  // namespace

std::optional<PanelCommand> ParseCommand(std::string_view text, std::string& why) {
    const json command = json::parse(text, nullptr, false);
    if (!command.is_object() || !command.contains("op") || !command["op"].is_string()) {
        why = "a command is a JSON object with \"op\"";
        return std::nullopt;
    }
    const std::string op = command["op"].get<std::string>();
    if (op == "call") {
        return ReadCall(command, why);
    }
    if (op == "inject") {
        return ReadInject(command, why);
    }
    if (op == "test-control") {
        return ReadTestControl(command, why);
    }
    if (op == "speed") {
        return ReadSpeed(command, why);
    }
    if (op == "pause" || op == "resume") {
        return PauseCommand{op == "pause"};
    }
    if (op == "stop") {
        return StopCommand{};
    }
    if (op == "save") {
        return SaveCommand{};
    }
    why = "unknown op " + op;
    return std::nullopt;
}

}  // namespace kavrel::panel
