#include "testcontrol/bus_registry.h"

#include <cstring>

#include "host/tesk_node.h"

BusRegistry busRegistry;

void RegisterNode(TeskNode* node, VKavrelProtocol* protocol) {
    TeskNLSIf_KavrelControl_Impl* control = FindOrCreateBusControl(ReadBusName(node));
    if (protocol != nullptr) {
        control->registeredNodes.Set(protocol, node);
    }
}

void UnregisterNode(TeskNode* node, VKavrelProtocol* protocol) {
    TeskNLSIf_KavrelControl_Impl* control = FindOrCreateBusControl(ReadBusName(node));
    control->registeredNodes.Erase(protocol);
}

TeskNLSIf_KavrelControl_Impl* GetBusControl(TeskNode* node) {
    return FindOrCreateBusControl(ReadBusName(node));
}

void ClearBusRegistry() {
    busRegistry.clear();
}

std::string ReadBusName(TeskNode* node) {
    char name[100];
    name[0] = '\0';
    if (node != nullptr) {
        node->GetBusName(name, sizeof(name));
    }
    // A host that fills the whole buffer still leaves a 99-byte name.
    name[sizeof(name) - 1] = '\0';
    return std::string(name, std::strlen(name));
}

TeskNLSIf_KavrelControl_Impl* FindOrCreateBusControl(const std::string& busName) {
    return &busRegistry.try_emplace(busName).first->second;
}
