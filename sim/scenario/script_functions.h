// The module's 24 script functions and 9 script callbacks as scenarios name them, with
// the arguments a scenario gives each function.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kavrel::scenario {

// Numbered as in the module's function table (1 to 24).
enum class ScriptFunction : int {
    NetworkRequest = 1,
    NetworkRelease,
    PassiveStartUp,
    RequestBusSynch,
    RepeatMessageRequest,
    GetNodeState,
    SetUserData,
    GetUserData,
    GetPduData,
    GetNodeIdentifier,
    CheckRemoteSleepInd,
    SetControlBitVector,
    ActivateBusLoadReduction,
    DeactivateBusLoadReduction,
    DisableCommunication,
    EnableCommunication,
    GetState,
    EnablePassiveMode,
    DisablePassiveMode,
    GetNodeName,
    GetLocalNodeIdentifier,
    SetVerbosity,
    GetDLLInfo,
    SetILSleepTime,
};

// What a scenario writes as a function's arguments (ScriptCall holds them).
enum class ScenarioArgs {
    None,          // no arguments
    Value,         // exactly one unsigned 32-bit number (a negative 32-bit one wraps)
    Bytes,         // a byte array, optionally followed by the count (default: its length)
    BufferLength,  // optionally the size of the output buffer (default: defaultValue)
};

struct ScriptFunctionInfo {
    ScriptFunction function;
    std::string_view name;  // "Nm_GetNodeState"
    ScenarioArgs args;
    std::string_view argument;   // name of the Value or BufferLength argument
    std::uint32_t defaultValue;  // BufferLength only
};

std::span<const ScriptFunctionInfo> ScriptFunctions();
const ScriptFunctionInfo& InfoOf(ScriptFunction function);
// Null when no function has exactly this name.
const ScriptFunctionInfo* FindScriptFunction(std::string_view name);

// Numbered as in the module's callback table (0 to 8).
enum class Callback : int {
    PrepareBusSleepModeInd = 0,
    NetworkModeInd,
    BusSleepModeInd,
    PduRxInd,
    PreSendInd,
    RemoteSleepInd,
    ControlBitVectorInd,
    NetworkStartInd,
    StateChangeNotification,
};

struct CallbackInfo {
    Callback callback;
    std::string_view name;        // "Nm_PduRxInd"
    std::string_view parameters;  // type letters as the module looks them up ("DDLB")
};

std::span<const CallbackInfo> Callbacks();
const CallbackInfo& InfoOf(Callback callback);
const CallbackInfo* FindCallback(std::string_view name);

}  // namespace kavrel::scenario
