#include "testcontrol/kavrel_control_impl.h"

#include <cstring>
#include <vector>

#include "common/version_text.h"
#include "host/tesk_node.h"
#include "host/tesk_service.h"
#include "protocol/kavrel_protocol.h"
#include "testcontrol/bus_registry.h"
#include "testcontrol/test_control_output.h"

const char* TeskNLSIf_KavrelControl_Impl::GetServiceName() {
    return "Kavrel_TestControl";
}

const char* TeskNLSIf_KavrelControl_Impl::GetServiceVersion() {
    return kKavrelVersionText;
}

const char* TeskNLSIf_KavrelControl_Impl::GetInterfaceName() {
    return "TeskNLSIf_KavrelControl";
}

std::int32_t TeskNLSIf_KavrelControl_Impl::GetInterfaceVersion() {
    return 1;
}

std::int32_t TeskNLSIf_KavrelControl_Impl::RequestNetwork(const char* busName,
                                                          const char* nodeName) {
    return SwitchBuses(busName, nodeName, SwitchAction::Request);
}

std::int32_t TeskNLSIf_KavrelControl_Impl::ReleaseNetwork(const char* busName,
                                                          const char* nodeName) {
    return SwitchBuses(busName, nodeName, SwitchAction::Release);
}

std::int32_t TeskNLSIf_KavrelControl_Impl::AllowSwitching(const char* busName, const char* nodeName,
                                                          std::int32_t allow) {
    if (busName == nullptr) {
        WriteTestControlLine("Error: AllowSwitching needs bus name!");
        return -1;
    }
    auto entry = busRegistry.find(busName);
    if (entry == busRegistry.end()) {
        WriteTestControlLine("Error: Bus interface not found!");
        return -1;
    }
    return SetSwitchingAllowed(entry->second, nodeName, allow);
}

std::int32_t SwitchBuses(const char* busName, const char* nodeName, SwitchAction action) {
    std::int32_t total = 0;
    for (auto& [name, control] : busRegistry) {
        if (busName == nullptr || name == busName) {
            total += SwitchNodes(control, nodeName, action);
        }
    }
    return total;
}

std::int32_t SwitchNodes(TeskNLSIf_KavrelControl_Impl& control, const char* nodeName,
                         SwitchAction action) {
    std::int32_t count = 0;
    // A copy, because a switched node's callbacks may end another node's measurement;
    // a protocol unregistered meanwhile is skipped, never called.
    const std::vector<RegisteredNodes::Entry> nodes = control.registeredNodes.Entries();
    for (const auto& [protocol, node] : nodes) {
        if (control.registeredNodes.Find(protocol) != node) {
            continue;
        }
        if (!IsSwitchable(node, nodeName, control.switchingDisallowed)) {
            continue;
        }
        ++count;
        if (action == SwitchAction::Request) {
            protocol->NetworkRequest();
        } else {
            protocol->NetworkRelease();
        }
    }
    return count;
}

bool IsSwitchable(TeskNode* node, const char* nodeName,
                  const std::set<std::string>& switchingDisallowed) {
    char name[100];
    name[0] = '\0';
    if (node != nullptr) {
        node->GetName(name, sizeof(name));
    }
    name[sizeof(name) - 1] = '\0';
    if (switchingDisallowed.count(name) != 0) {
        return false;
    }
    return nodeName == nullptr || std::strncmp(name, nodeName, sizeof(name)) == 0;
}

std::int32_t SetSwitchingAllowed(TeskNLSIf_KavrelControl_Impl& control, const char* nodeName,
                                 std::int32_t allow) {
    if (nodeName == nullptr || nodeName[0] == '\0') {
        return -1;
    }
    const std::size_t before = control.switchingDisallowed.size();
    if (allow == 1) {
        control.switchingDisallowed.erase(nodeName);
    } else if (allow == 0) {
        control.switchingDisallowed.insert(nodeName);
    }
    return control.switchingDisallowed.size() != before ? 0 : -1;
}
