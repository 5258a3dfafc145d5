#include "sim/scenario/script_functions.h"

#include <array>

namespace kavrel::scenario {

namespace {

using F = ScriptFunction;
using A = ScenarioArgs;

constexpr std::array<ScriptFunctionInfo, 24> kFunctions = {{
    {F::NetworkRequest, "Nm_NetworkRequest", A::None, "", 0},
    {F::NetworkRelease, "Nm_NetworkRelease", A::None, "", 0},
    {F::PassiveStartUp, "Nm_PassiveStartUp", A::None, "", 0},
    {F::RequestBusSynch, "Nm_RequestBusSynch", A::None, "", 0},
    {F::RepeatMessageRequest, "Nm_RepeatMessageRequest", A::None, "", 0},
    {F::GetNodeState, "Nm_GetNodeState", A::Value, "nodeId", 0},
    {F::SetUserData, "Nm_SetUserData", A::Bytes, "count", 0},
    {F::GetUserData, "Nm_GetUserData", A::BufferLength, "bufferLen", 8},
    {F::GetPduData, "Nm_GetPduData", A::BufferLength, "bufferLen", 8},
    {F::GetNodeIdentifier, "Nm_GetNodeIdentifier", A::None, "", 0},
    {F::CheckRemoteSleepInd, "Nm_CheckRemoteSleepInd", A::None, "", 0},
    {F::SetControlBitVector, "Nm_SetControlBitVector", A::Value, "controlBits", 0},
    {F::ActivateBusLoadReduction, "Nm_ActivateBusLoadReduction", A::None, "", 0},
    {F::DeactivateBusLoadReduction, "Nm_DeactivateBusLoadReduction", A::None, "", 0},
    {F::DisableCommunication, "Nm_DisableCommunication", A::None, "", 0},
    {F::EnableCommunication, "Nm_EnableCommunication", A::None, "", 0},
    {F::GetState, "Nm_GetState", A::None, "", 0},
    {F::EnablePassiveMode, "Nm_EnablePassiveMode", A::None, "", 0},
    {F::DisablePassiveMode, "Nm_DisablePassiveMode", A::None, "", 0},
    // The module copies at most 32 characters of a node name and a terminator.
    {F::GetNodeName, "Nm_GetNodeName", A::BufferLength, "bufferSize", 33},
    {F::GetLocalNodeIdentifier, "Nm_GetLocalNodeIdentifier", A::None, "", 0},
    {F::SetVerbosity, "Nm_SetVerbosity", A::Value, "level", 0},
    {F::GetDLLInfo, "Nm_GetDLLInfo", A::Value, "selector", 0},
    {F::SetILSleepTime, "Nm_SetILSleepTime", A::Value, "timeMS", 0},
}};

constexpr std::array<CallbackInfo, 9> kCallbacks = {{
    {Callback::PrepareBusSleepModeInd, "Nm_PrepareBusSleepModeInd", ""},
    {Callback::NetworkModeInd, "Nm_NetworkModeInd", ""},
    {Callback::BusSleepModeInd, "Nm_BusSleepModeInd", ""},
    {Callback::PduRxInd, "Nm_PduRxInd", "DDLB"},
    {Callback::PreSendInd, "Nm_PreSendInd", "WB"},
    {Callback::RemoteSleepInd, "Nm_RemoteSleepInd", "L"},
    {Callback::ControlBitVectorInd, "Nm_ControlBitVectorInd", "DD"},
    {Callback::NetworkStartInd, "Nm_NetworkStartInd", ""},
    {Callback::StateChangeNotification, "Nm_StateChangeNotification", "LL"},
}};

}  // namespace

std::span<const ScriptFunctionInfo> ScriptFunctions() {
    return kFunctions;
}

const ScriptFunctionInfo& InfoOf(ScriptFunction function) {
    return kFunctions[static_cast<std::size_t>(function) - 1];
}

const ScriptFunctionInfo* FindScriptFunction(std::string_view name) {
    for (const ScriptFunctionInfo& info : kFunctions) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

std::span<const CallbackInfo> Callbacks() {
    return kCallbacks;
}

const CallbackInfo& InfoOf(Callback callback) {
    return kCallbacks[static_cast<std::size_t>(callback)];
}

const CallbackInfo* FindCallback(std::string_view name) {
    for (const CallbackInfo& info : kCallbacks) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

}  // namespace kavrel::scenario
