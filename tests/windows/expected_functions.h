// The 24 script functions as a 32-bit Windows host must find them in Kavrel.dll: script
// name, export name (the C++ type-encoded name as MinGW GCC mangles it, where long and
// unsigned long are 32 bits wide), result and parameters, description. Table order.
#pragma once

#include <array>
#include <cstdint>

namespace kavrel::wintest {

// One parameter as the third table form stores it: tables_test.cpp compares type and depth with
// single bytes in two 10-byte arrays, and name with the text behind a 4-byte address.
struct ExpectedParameter {
    const char* name;
    // Type letter without any pointer: an unsigned char* is 'B' with depth 1, and a plain unsigned
    // long is 'D' with depth 0.
    char type;
    std::uint8_t depth;
};

struct ExpectedFunction {
    const char* script;
    // Passed to GetProcAddress, so it must match letter for letter. In "_Z14NM_GetNodeNamePcj", 14
    // is the length of the name that follows, Pc is char* and j is unsigned int.
    const char* exportName;
    // The mangled name of a plain function does not encode its result, so a wrong letter here
    // shows up only in the table comparison, not in the export lookup.
    char returnType;
    // Fill from the front: the table test reads the first ParameterCount() entries, so a gap
    // before a used entry would make it read a null name.
    std::array<ExpectedParameter, 2> parameters;  // unused entries have a null name
    const char* description;

    // Counts the entries that have a name. Nm_SetUserData gives 1 + 1 = 2, so the table test
    // expects name addresses at offsets 87 and 91 of its 127-byte record and zeros in the
    // remaining 4 * (10 - 2) = 32 bytes.
    std::uint32_t ParameterCount() const {
        return (parameters[0].name != nullptr ? 1u : 0u) +
               (parameters[1].name != nullptr ? 1u : 0u);
    }
};

inline constexpr ExpectedParameter kNone{nullptr, 0, 0};

// Order matters: entry i is compared with table record i + 1, because record 0 is the header. The
// last entry, index 23, is record 24, and the zero terminator follows as record 25. Adding a
// function therefore also means changing the array size here and the record count and terminator
// index in tables_test.cpp.
inline constexpr std::array<ExpectedFunction, 24> kExpectedFunctions{{
    {"Nm_NetworkRequest", "_Z11NM_ReqNetOnv", 'L', {kNone, kNone}, "Request network activity"},
    {"Nm_NetworkRelease", "_Z12NM_ReqNetOffv", 'L', {kNone, kNone}, "Network may sleep"},
    {"Nm_PassiveStartUp",
     "_Z17NM_PassiveStartUpv",
     'L',
     {kNone, kNone},
     "Start sending NM messages"},
    {"Nm_RequestBusSynch",
     "_Z14NM_ReqBusSynchv",
     'L',
     {kNone, kNone},
     "Request bus synchronization"},
    {"Nm_RepeatMessageRequest",
     "_Z24NM_ReqRepeatMessageStatev",
     'L',
     {kNone, kNone},
     "Request new state RepeatMessage"},
    {"Nm_GetNodeState",
     "_Z15NM_GetNodeStatem",
     'L',
     {{{"nodeId", 'D', 0}, kNone}},
     "Returns 1 if given node was detected"},
    {"Nm_SetUserData",
     "_Z14NM_SetUserDataPhm",
     'V',
     {{{"userData", 'B', 1}, {"count", 'D', 0}}},
     "Set the user data to send"},
    {"Nm_GetUserData",
     "_Z14NM_GetUserDataPhm",
     'L',
     {{{"dataOut", 'B', 1}, {"bufferLen", 'D', 0}}},
     "Retrieve user data received last"},
    {"Nm_GetPduData",
     "_Z13NM_GetPduDataPhm",
     'L',
     {{{"pduOut", 'B', 1}, {"bufferLen", 'D', 0}}},
     "Retrieve PDU received last"},
    {"Nm_GetNodeIdentifier",
     "_Z20NM_GetNodeIdentifierv",
     'L',
     {kNone, kNone},
     "Retrieve NM id of last sender node"},
    {"Nm_CheckRemoteSleepInd",
     "_Z17NM_GetRemoteSleepv",
     'L',
     {kNone, kNone},
     "Returns 1 if remote sleep was detected"},
    {"Nm_SetControlBitVector",
     "_Z17NM_SetControlBitsm",
     'V',
     {{{"controlBits", 'D', 0}, kNone}},
     "Set the value of the \"control bit vector\""},
    {"Nm_ActivateBusLoadReduction",
     "_Z27NM_ActivateBusLoadReductionv",
     'L',
     {kNone, kNone},
     "Enable bus load reduction algorithm"},
    {"Nm_DeactivateBusLoadReduction",
     "_Z29NM_DeactivateBusLoadReductionv",
     'L',
     {kNone, kNone},
     "Disable bus load reduction algorithm"},
    {"Nm_DisableCommunication",
     "_Z23NM_DisableCommunicationv",
     'L',
     {kNone, kNone},
     "Stop sending NM PDUs (only during NormalOperation)"},
    {"Nm_EnableCommunication",
     "_Z22NM_EnableCommunicationv",
     'L',
     {kNone, kNone},
     "Continue sending NM PDUs"},
    {"Nm_GetState", "_Z11NM_GetStatev", 'L', {kNone, kNone}, "Return the current NM state"},
    {"Nm_EnablePassiveMode",
     "_Z20NM_EnablePassiveModev",
     'L',
     {kNone, kNone},
     "Make this node a passive NM node (only during BusSleep)"},
    {"Nm_DisablePassiveMode",
     "_Z21NM_DisablePassiveModev",
     'L',
     {kNone, kNone},
     "Stop being a passive NM node (only during BusSleep)"},
    {"Nm_GetNodeName",
     "_Z14NM_GetNodeNamePcj",
     'V',
     {{{"bufferOut", 'C', 1}, {"bufferSize", 'D', 0}}},
     "Retrieve this node's name"},
    {"Nm_GetLocalNodeIdentifier",
     "_Z12NM_GetNodeIdv",
     'D',
     {kNone, kNone},
     "Retrieve this node's identifier"},
    {"Nm_SetVerbosity",
     "_Z15NM_SetVerbositym",
     'V',
     {{{"level", 'D', 0}, kNone}},
     "Set DLL verbosity"},
    {"Nm_GetDLLInfo",
     "_Z13NM_GetDLLInfom",
     'D',
     {{{"selector", 'D', 0}, kNone}},
     "Retrieve additional information about DLL and settings"},
    {"Nm_SetILSleepTime",
     "_Z17NM_SetILSleepTimem",
     'L',
     {{{"timeMS", 'D', 0}, kNone}},
     "Set IL node layer sleep time [ms]"},
}};

}  // namespace kavrel::wintest
