// The test-control service "Kavrel_TestControl": one object per bus, kept in the bus
// registry (testcontrol/bus_registry.h), through which other host components request or
// release NM of the module's nodes by bus and node name.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "host/tesk_nl_service.h"
#include "testcontrol/registered_nodes.h"

class TeskNode;
class VKavrelProtocol;

// Lives inside its registry entry, so its address is stable until the registry is
// cleared; the host is handed that address and never destroys the object. The three
// switching operations act on the registry by the bus name given, whichever bus's
// object they are called on.
class TeskNLSIf_KavrelControl_Impl final : public TeskNLSIf_KavrelControl {
  public:
    TeskNLSIf_KavrelControl_Impl() = default;
    TeskNLSIf_KavrelControl_Impl(const TeskNLSIf_KavrelControl_Impl&) = default;
    TeskNLSIf_KavrelControl_Impl& operator=(const TeskNLSIf_KavrelControl_Impl&) = default;
    ~TeskNLSIf_KavrelControl_Impl() = default;

    // Constant texts, valid for the lifetime of the library.
    const char* GetServiceName() override;
    const char* GetServiceVersion() override;
    const char* GetInterfaceName() override;
    std::int32_t GetInterfaceVersion() override;

    // busName and nodeName are zero-terminated or null (null: every bus, every node).
    // Result: the number of nodes on which NetworkRequest (NetworkRelease) was called.
    std::int32_t RequestNetwork(const char* busName, const char* nodeName) override;
    std::int32_t ReleaseNetwork(const char* busName, const char* nodeName) override;
    // allow 0 forbids switching the node named nodeName on bus busName, 1 permits it
    // again. 0 when the permission changed, -1 otherwise (with a message when the bus
    // name is null or unknown).
    std::int32_t AllowSwitching(const char* busName, const char* nodeName,
                                std::int32_t allow) override;

    // The running nodes of this bus in registration order.
    RegisteredNodes registeredNodes;
    // Names of this bus's nodes that RequestNetwork and ReleaseNetwork leave alone.
    std::set<std::string> switchingDisallowed;
};

enum class SwitchAction { Request, Release };

// Switches the registered nodes of every bus named busName (every bus when null) that
// IsSwitchable lets through; returns how many were called. Creates no registry entry.
std::int32_t SwitchBuses(const char* busName, const char* nodeName, SwitchAction action);

// Switches the registered nodes of one bus; returns how many were called.
std::int32_t SwitchNodes(TeskNLSIf_KavrelControl_Impl& control, const char* nodeName,
                         SwitchAction action);

// True when the host node's name is not in switchingDisallowed and nodeName is null or
// equal to it (at most 100 characters compared).
bool IsSwitchable(TeskNode* node, const char* nodeName,
                  const std::set<std::string>& switchingDisallowed);

// allow 1 removes nodeName from the bus's switchingDisallowed, 0 adds it. 0 when the set
// changed; -1 otherwise, also for a null or empty nodeName.
std::int32_t SetSwitchingAllowed(TeskNLSIf_KavrelControl_Impl& control, const char* nodeName,
                                 std::int32_t allow);
