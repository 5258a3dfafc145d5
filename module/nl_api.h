// The 24 script functions that a node's script program calls, exported under their
// type-encoded (C++) names, and GetNodePtr, through which they find the calling node's
// node layer. The host calls them on its one thread while it runs that node's script, and
// reaches them through the function tables (module/nl_tables.h). Arrays arrive as the
// address of their first element; a null address never crashes.
//
// No-node result: what a function gives when the calling script has no node layer of
// this module, or (for those that need it) the node layer has no protocol.
#pragma once

#include <cstdint>

#include "host/tesk_types.h"
#include "module/export.h"

class VNMNodeLayerApi;

// The script interface's 32-bit integers. They are `long` on Windows, where long is 32 bits
// wide and the type-encoded export names carry it; elsewhere long may be 64 bits wide.
#if defined(_WIN32)
using NmLong = long;
using NmULong = unsigned long;
#else
using NmLong = std::int32_t;
using NmULong = std::uint32_t;
#endif
static_assert(sizeof(NmLong) == 4 && sizeof(NmULong) == 4);

// The node layer of the calling script, or null: when the host knows none it writes
// "Illegal Function Call at .\nl_api: GetNodePtr()"; a node layer of another class gives
// null without a message.
VNMNodeLayerApi* GetNodePtr();

// Protocol operations; no-node result -1 unless stated.
KAVREL_EXPORT NmLong KAVREL_CDECL NM_ReqNetOn();
KAVREL_EXPORT NmLong KAVREL_CDECL NM_ReqNetOff();
KAVREL_EXPORT NmLong KAVREL_CDECL NM_PassiveStartUp();
KAVREL_EXPORT NmLong KAVREL_CDECL NM_ReqBusSynch();
KAVREL_EXPORT NmLong KAVREL_CDECL NM_ReqRepeatMessageState();
// Asks for the node identifier's low 8 bits.
KAVREL_EXPORT NmLong KAVREL_CDECL NM_GetNodeState(NmULong nodeId);
// Up to count bytes of userData become the user data sent; no-node: nothing happens.
KAVREL_EXPORT void KAVREL_CDECL NM_SetUserData(std::uint8_t* const userData, NmULong count);
// -2 when dataOut is null and a PDU was received.
KAVREL_EXPORT NmLong KAVREL_CDECL NM_GetUserData(std::uint8_t* const dataOut, NmULong bufferLen);
KAVREL_EXPORT NmLong KAVREL_CDECL NM_GetPduData(std::uint8_t* pduOut, NmULong bufferLen);
KAVREL_EXPORT NmLong KAVREL_CDECL NM_GetNodeIdentifier();
// No-node result 0.
KAVREL_EXPORT NmULong KAVREL_CDECL NM_GetRemoteSleep();
// Sets the control bit vector to the low 8 bits; no-node: nothing happens.
KAVREL_EXPORT void KAVREL_CDECL NM_SetControlBits(NmULong controlBits);
KAVREL_EXPORT NmLong KAVREL_CDECL NM_ActivateBusLoadReduction();
KAVREL_EXPORT NmLong KAVREL_CDECL NM_DeactivateBusLoadReduction();
KAVREL_EXPORT NmLong KAVREL_CDECL NM_DisableCommunication();
KAVREL_EXPORT NmLong KAVREL_CDECL NM_EnableCommunication();
KAVREL_EXPORT NmLong KAVREL_CDECL NM_GetState();
KAVREL_EXPORT NmLong KAVREL_CDECL NM_EnablePassiveMode();
KAVREL_EXPORT NmLong KAVREL_CDECL NM_DisablePassiveMode();

// The calling node's name from the host, cut to bufferSize - 1 characters and terminated;
// the empty text without a node or name. A null buffer or size 0 writes nothing. Needs no
// node layer and never writes the GetNodePtr message.
KAVREL_EXPORT void KAVREL_CDECL NM_GetNodeName(char* const bufferOut, std::uint32_t bufferSize);
// The node identifier of the protocol's configuration; no-node result 0.
KAVREL_EXPORT NmULong KAVREL_CDECL NM_GetNodeId();
// The node layer's message level filter, taken as signed; needs no protocol.
KAVREL_EXPORT void KAVREL_CDECL NM_SetVerbosity(NmULong level);
// Version numbers, the node's configuration and INI settings by selector; 0 for an unknown
// selector and without a node layer (without a protocol for the configuration selectors).
KAVREL_EXPORT NmULong KAVREL_CDECL NM_GetDLLInfo(NmULong selector);
// Sets the interaction-layer sleep time (ms) from the next countdown on: 1; 0 when the
// node has no active IL sleep supervisor.
KAVREL_EXPORT NmLong KAVREL_CDECL NM_SetILSleepTime(NmULong timeMS);
