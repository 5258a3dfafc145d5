#include "module/nl_tables.h"

#include <cstring>
#include <new>

#include "module/module_state.h"
#include "module/nl_api.h"

namespace {

constexpr char kGroup[] = "AUTOSAR NM";

// Copies from up to its first zero byte, at most count bytes, and zero-fills to up to
// count bytes (what strncpy does, without reading past a terminator).
void CopyPadded(char* to, const char* from, std::size_t count) {
    std::size_t i = 0;
    for (; i < count && from[i] != '\0'; ++i) {
        to[i] = from[i];
    }
    for (; i < count; ++i) {
        to[i] = '\0';
    }
}

template <typename Function>
MirlFunctionAddress AddressOf(Function* function) {
    return reinterpret_cast<MirlFunctionAddress>(function);
}

// The header record carries fixed values in the fields of a function record.
MirlFunctionRecord3 HeaderRecord() {
    MirlFunctionRecord3 header{};
    std::strcpy(header.name, "MDLL_VERSION");
    header.function = reinterpret_cast<MirlFunctionAddress>(std::uintptr_t{2});
    header.returnType = 0x01;
    header.parameterCount = 0xABCD;
    std::strcpy(header.parameterTypes, "MDLL_EXP");
    return header;
}

MirlFunctionRecord3 Record(const char* name, MirlFunctionAddress function, const char* description,
                           char returnType) {
    MirlFunctionRecord3 record{};
    CopyPadded(record.name, name, sizeof(record.name) - 1);
    record.function = function;
    record.group = kGroup;
    record.description = description;
    record.returnType = returnType;
    return record;
}

// A record with one parameter of type letter type and array depth depth.
MirlFunctionRecord3 Record(const char* name, MirlFunctionAddress function, const char* description,
                           char returnType, const char* parameterName, char type,
                           std::uint8_t depth) {
    MirlFunctionRecord3 record = Record(name, function, description, returnType);
    record.parameterCount = 1;
    record.parameterTypes[0] = type;
    record.arrayDepths[0] = depth;
    record.parameterNames[0] = parameterName;
    return record;
}

// A record whose two parameters are an array (depth 1) and a scalar count.
MirlFunctionRecord3 Record(const char* name, MirlFunctionAddress function, const char* description,
                           char returnType, const char* arrayName, char arrayType,
                           const char* countName, char countType) {
    MirlFunctionRecord3 record = Record(name, function, description, returnType);
    record.parameterCount = 2;
    record.parameterTypes[0] = arrayType;
    record.parameterTypes[1] = countType;
    record.arrayDepths[0] = 1;
    record.parameterNames[0] = arrayName;
    record.parameterNames[1] = countName;
    return record;
}

const MirlFunctionRecord3 thirdFormTable[kMirlTableRecords] = {
    HeaderRecord(),
    Record("Nm_NetworkRequest", AddressOf(&NM_ReqNetOn), "Request network activity", 'L'),
    Record("Nm_NetworkRelease", AddressOf(&NM_ReqNetOff), "Network may sleep", 'L'),
    Record("Nm_PassiveStartUp", AddressOf(&NM_PassiveStartUp), "Start sending NM messages", 'L'),
    Record("Nm_RequestBusSynch", AddressOf(&NM_ReqBusSynch), "Request bus synchronization", 'L'),
    Record("Nm_RepeatMessageRequest", AddressOf(&NM_ReqRepeatMessageState),
           "Request new state RepeatMessage", 'L'),
    Record("Nm_GetNodeState", AddressOf(&NM_GetNodeState), "Returns 1 if given node was detected",
           'L', "nodeId", 'D', 0),
    Record("Nm_SetUserData", AddressOf(&NM_SetUserData), "Set the user data to send", 'V',
           "userData", 'B', "count", 'D'),
    Record("Nm_GetUserData", AddressOf(&NM_GetUserData), "Retrieve user data received last", 'L',
           "dataOut", 'B', "bufferLen", 'D'),
    Record("Nm_GetPduData", AddressOf(&NM_GetPduData), "Retrieve PDU received last", 'L', "pduOut",
           'B', "bufferLen", 'D'),
    Record("Nm_GetNodeIdentifier", AddressOf(&NM_GetNodeIdentifier),
           "Retrieve NM id of last sender node", 'L'),
    Record("Nm_CheckRemoteSleepInd", AddressOf(&NM_GetRemoteSleep),
           "Returns 1 if remote sleep was detected", 'L'),
    Record("Nm_SetControlBitVector", AddressOf(&NM_SetControlBits),
           "Set the value of the \"control bit vector\"", 'V', "controlBits", 'D', 0),
    Record("Nm_ActivateBusLoadReduction", AddressOf(&NM_ActivateBusLoadReduction),
           "Enable bus load reduction algorithm", 'L'),
    Record("Nm_DeactivateBusLoadReduction", AddressOf(&NM_DeactivateBusLoadReduction),
           "Disable bus load reduction algorithm", 'L'),
    Record("Nm_DisableCommunication", AddressOf(&NM_DisableCommunication),
           "Stop sending NM PDUs (only during NormalOperation)", 'L'),
    Record("Nm_EnableCommunication", AddressOf(&NM_EnableCommunication), "Continue sending NM PDUs",
           'L'),
    Record("Nm_GetState", AddressOf(&NM_GetState), "Return the current NM state", 'L'),
    Record("Nm_EnablePassiveMode", AddressOf(&NM_EnablePassiveMode),
           "Make this node a passive NM node (only during BusSleep)", 'L'),
    Record("Nm_DisablePassiveMode", AddressOf(&NM_DisablePassiveMode),
           "Stop being a passive NM node (only during BusSleep)", 'L'),
    Record("Nm_GetNodeName", AddressOf(&NM_GetNodeName), "Retrieve this node's name", 'V',
           "bufferOut", 'C', "bufferSize", 'D'),
    Record("Nm_GetLocalNodeIdentifier", AddressOf(&NM_GetNodeId), "Retrieve this node's identifier",
           'D'),
    Record("Nm_SetVerbosity", AddressOf(&NM_SetVerbosity), "Set DLL verbosity", 'V', "level", 'D',
           0),
    Record("Nm_GetDLLInfo", AddressOf(&NM_GetDLLInfo),
           "Retrieve additional information about DLL and settings", 'D', "selector", 'D', 0),
    Record("Nm_SetILSleepTime", AddressOf(&NM_SetILSleepTime), "Set IL node layer sleep time [ms]",
           'L', "timeMS", 'D', 0),
    MirlFunctionRecord3{},
};

MirlFunctionTable1 FirstFormTable() {
    MirlFunctionTable1 table{};
    std::strcpy(table.name, "MDLL_VERSION");
    table.function = 2;
    table.returnType = 0x01;
    table.parameterCount = 0xABCD;
    std::strcpy(table.parameterTypes, "MDLL_EXP");
    return table;
}

const MirlFunctionTable1 firstFormTable = FirstFormTable();

}  // namespace

extern "C" {

KAVREL_EXPORT const MirlFunctionTable1* KAVREL_CDECL mirlDllGetTable() {
    return &firstFormTable;
}

KAVREL_EXPORT MirlFunctionRecord2* KAVREL_CDECL mirlDllGetTable2() {
    if (secondFormTable != nullptr) {
        return secondFormTable;
    }
    // Zeroed, so that the terminator record (index 25) is empty as a whole.
    secondFormTable = new (std::nothrow) MirlFunctionRecord2[kMirlTableRecords]();
    if (secondFormTable == nullptr) {
        return nullptr;
    }
    for (std::size_t i = 0; i + 1 < kMirlTableRecords; ++i) {
        const MirlFunctionRecord3& from = thirdFormTable[i];
        MirlFunctionRecord2& to = secondFormTable[i];
        CopyPadded(to.name, from.name, sizeof(to.name) - 1);
        to.name[sizeof(to.name) - 1] = '\0';
        to.function = from.function;
        to.returnType = from.returnType;
        to.parameterCount = from.parameterCount;
        CopyPadded(to.parameterTypes, from.parameterTypes, sizeof(to.parameterTypes));
        std::memcpy(to.arrayDepths, from.arrayDepths, sizeof(to.arrayDepths));
    }
    return secondFormTable;
}

KAVREL_EXPORT const MirlFunctionRecord3* KAVREL_CDECL mirlDllGetTable3() {
    return thirdFormTable;
}
}

void FreeSecondFormTable() {
    delete[] secondFormTable;
    secondFormTable = nullptr;
}
