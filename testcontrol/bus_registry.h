// The process-wide registry of the module's running NM nodes by bus name. Each bus name
// has exactly one control object (the bus's test-control service) from the first
// registration, unregistration or service request for that bus until ClearBusRegistry.
// Created empty at load; used only on the host's one thread.
#pragma once

#include <map>
#include <string>

#include "testcontrol/kavrel_control_impl.h"

class TeskNode;
class VKavrelProtocol;

// Keys are the bus names without terminator. std::less<std::string> compares through
// char_traits<char>, which orders bytes as unsigned char, the shorter of two names first
// when one is a prefix of the other; comparison is exact and case-sensitive.
using BusRegistry = std::map<std::string, TeskNLSIf_KavrelControl_Impl>;
extern BusRegistry busRegistry;

// Stores node under protocol in the control object of node's bus (replacing an earlier
// node of that protocol). A null protocol is not stored; the bus entry is still made.
void RegisterNode(TeskNode* node, VKavrelProtocol* protocol);

// Removes protocol from the control object of node's bus, making the bus entry if it is
// new. An unknown or null protocol changes nothing; switching permissions stay.
void UnregisterNode(TeskNode* node, VKavrelProtocol* protocol);

// The control object of node's bus, made if new; never null. Stable until the registry
// is cleared.
TeskNLSIf_KavrelControl_Impl* GetBusControl(TeskNode* node);

// Destroys every entry with its control object. The registry stays usable.
void ClearBusRegistry();

// The name of node's bus: what the host writes into a 100-byte buffer, up to the first
// zero byte (at most 99 bytes). Empty when node is null or writes nothing.
std::string ReadBusName(TeskNode* node);

// The control object stored under busName, made (empty) if there is none.
TeskNLSIf_KavrelControl_Impl* FindOrCreateBusControl(const std::string& busName);
