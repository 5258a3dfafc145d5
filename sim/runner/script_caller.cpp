/*
 * Calls the module's script functions on a node and reports what came back. Call converts the
 * scenario's arguments, keeps the array argument in a local buffer during the call, and then
 * builds one record from which the trace event, the message-window line and the returned outcome
 * are made. Expectations search the window's text, so changing the echo format can change whether
 * they are met. ReadState takes a shorter path that yields a state number and reports nothing.
 */
#include "sim/runner/script_caller.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>

#include "sim/core/units.h"

namespace kavrel::runner {

namespace {

using scenario::ScenarioArgs;
using scenario::ScriptFunction;

constexpr int kLowestState = 1;
constexpr int kHighestState = 5;

// The bytes an output-buffer function wrote: the count it returned, or for the node
// name the text up to its terminator.
std::span<const std::uint8_t> WrittenBytes(ScriptFunction function,
                                           const std::vector<std::uint8_t>& buffer,
                                           std::int32_t result) {
    if (function == ScriptFunction::GetNodeName) {
        // Without a terminator the search stops at the buffer's end, so the whole buffer counts as
        // the name.
        const auto end = std::find(buffer.begin(), buffer.end(), std::uint8_t{0});
        return {buffer.data(), static_cast<std::size_t>(end - buffer.begin())};
    }
    // Must precede the cast below, which would turn -1 into a huge size.
    if (result <= 0) {
        return {};
    }
    // A result of 12 for a buffer of 8 bytes gives 8, so the span stays inside the buffer.
    return {buffer.data(), std::min(buffer.size(), static_cast<std::size_t>(result))};
}

void AppendHex(std::string& text, std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    text += ']';
}

// "Nm_GetNodeState(3) = 1", "Nm_SetUserData([10 20], 2)", "Nm_GetUserData(8) = 6 [..]".
std::string EchoText(std::string_view name, std::span<const output::CallArg> args, bool hasResult,
                     std::int64_t result, bool outputBuffer) {
    std::string text(name);
    text += '(';
    for (std::size_t i = 0; i < args.size(); ++i) {
        const output::CallArg& arg = args[i];
        // What the module wrote is output, so it is shown after the result and not among the
        // arguments.
        if (outputBuffer && arg.isBytes) {
            continue;
        }
        // Looks at the text and not at the index: when the buffer at index 0 is skipped, the
        // length at index 1 is the first one printed and must get no comma.
        if (text.back() != '(') {
            text += ", ";
        }
        if (arg.isBytes) {
            AppendHex(text, arg.bytes);
        } else {
            text += std::to_string(arg.number);
        }
    }
    text += ')';
    if (hasResult) {
        text += " = " + std::to_string(result);
    }
    if (outputBuffer && !args.empty() && args[0].isBytes) {
        text += ' ';
        AppendHex(text, args[0].bytes);
    }
    return text;
}

}  // namespace

// The index goes into the trace and the object receives the call, so both must mean the same node.
// A call that was not made adds a problem and returns its error, with neither a trace event nor an
// echo.
ScriptCallOutcome ScriptCaller::Call(int node, sim::SimNode& simNode,
                                     const scenario::ScriptCall& call) {
    const scenario::ScriptFunctionInfo& info = scenario::InfoOf(call.function);
    // The module reads or writes the array argument: at least one byte, so that the
    // address is never null.
    std::vector<std::uint8_t> buffer;
    std::vector<sim::ScriptCallArg> args;
    switch (info.args) {
        case ScenarioArgs::None:
            break;
        case ScenarioArgs::Value:
            args.push_back(sim::ScriptCallArg::Scalar(call.value));
            break;
        case ScenarioArgs::Bytes:
            // A copy, so that the module may write to its array without changing the scenario's
            // bytes, which are the ones recorded below.
            buffer = call.bytes;
            buffer.resize(std::max<std::size_t>(buffer.size(), 1));
            args.push_back(sim::ScriptCallArg::Array(buffer.data()));
            args.push_back(sim::ScriptCallArg::Scalar(call.value));
            break;
        case ScenarioArgs::BufferLength:
            // Zero-filled, so bytes the module leaves alone read as 0. For a length of 0 the
            // buffer has one byte, but the module is still told 0.
            buffer.assign(std::max<std::uint32_t>(call.value, 1), 0);
            args.push_back(sim::ScriptCallArg::Array(buffer.data()));
            args.push_back(sim::ScriptCallArg::Scalar(call.value));
            break;
    }
    // The lambda limits the host action to the call itself; tracing and echoing happen after it
    // has closed.
    const sim::ScriptCallResult result = [&] {
        const sim::ScopedHostAction calling(host_.Context(), sim::HostAction::Kind::ScriptCall,
                                            info.name, &simNode);
        return driver_.CallScriptFunction(simNode, info.name, args);
    }();
    ScriptCallOutcome outcome;
    if (!result.ok) {
        problems_.push_back(sim::FormatDuration(host_.Now().ToNs()) + ": " + simNode.Name() + ": " +
                            std::string(info.name) + " was not called: " + result.error);
        outcome.error = result.error;
        return outcome;
    }
    // Two entries suffice for the largest argument forms. The byte entries refer to the scenario's
    // bytes or the local buffer, so they must not be kept beyond this call.
    std::array<output::CallArg, 2> recorded{};
    std::size_t count = 0;
    switch (info.args) {
        case ScenarioArgs::None:
            break;
        case ScenarioArgs::Value:
            recorded[count++] = output::CallArg::Number(call.value);
            break;
        case ScenarioArgs::Bytes:
            recorded[count++] = output::CallArg::Bytes(call.bytes);
            recorded[count++] = output::CallArg::Number(call.value);
            break;
        case ScenarioArgs::BufferLength:
            recorded[count++] =
                output::CallArg::Bytes(WrittenBytes(call.function, buffer, result.value));
            recorded[count++] = output::CallArg::Number(call.value);
            break;
    }
    // Unsigned results are reported as such (Nm_GetDLLInfo may use all 32 bits).
    const sim::ScriptFunctionInfo* entry = driver_.Library()->FindFunction(info.name);
    // Goes through the 32-bit unsigned type before widening: a result of -1 becomes 4294967295 for
    // return type 'D' and stays -1 otherwise.
    const std::int64_t value =
        entry != nullptr && entry->returnType == 'D'
            ? static_cast<std::int64_t>(static_cast<std::uint32_t>(result.value))
            : result.value;
    const std::span<const output::CallArg> reported(recorded.data(), count);
    trace_.OnScriptCall(host_.Now().ToNs(), node, info.name, reported, value);
    // Echoed in the message window as a script's output would be, so that expectations
    // can look for a call's result ("Nm_GetNodeState(3) = 1").
    const bool hasResult = entry == nullptr || entry->returnType != 'V';
    host_.Messages().Write(
        host_.Now(), simNode.Name(),
        EchoText(info.name, reported, hasResult, value, info.args == ScenarioArgs::BufferLength),
        false);
    outcome.ok = true;
    outcome.value = value;
    outcome.hasResult = hasResult;
    if (info.args == ScenarioArgs::BufferLength) {
        // Copied out because the recorded bytes lie in the local buffer, which ends with this
        // function.
        outcome.bytes.assign(recorded[0].bytes.begin(), recorded[0].bytes.end());
    }
    return outcome;
}

// Returns 0 when the call fails or the answer lies outside 1 to 5, so a 6 or a -1 also reads as 0.
// Unlike Call, it records no problem, trace event or echo, which keeps the expectations' reads out
// of the run's reported calls.
int ScriptCaller::ReadState(sim::SimNode& simNode) {
    const sim::ScriptCallResult result =
        driver_.CallScriptFunction(simNode, scenario::InfoOf(ScriptFunction::GetState).name, {});
    if (!result.ok || result.value < kLowestState || result.value > kHighestState) {
        return 0;
    }
    return result.value;
}

}  // namespace kavrel::runner
