// Registration of the bus's test-control service with the host, and the three
// node-layer service calls that the module ignores.
#include "host/tesk_service.h"
#include "nodelayer/vnm_node_layer_api.h"
#include "testcontrol/bus_registry.h"

std::int32_t VNMNodeLayerApi::RegisterServices() {
    TeskNLSIf_KavrelControl_Impl* control = GetBusControl(node);
    return service->RegisterNLService(0, control, node, static_cast<TeskNLServiceApi*>(this));
}

std::int32_t VNMNodeLayerApi::UnregisterServices() {
    TeskNLSIf_KavrelControl_Impl* control = GetBusControl(node);
    return service->UnregisterNLService(control, node, static_cast<TeskNLServiceApi*>(this));
}

std::int32_t VNMNodeLayerApi::IgnoredCallA(std::int32_t /*a*/, std::int32_t /*b*/) {
    return 0;
}
std::int32_t VNMNodeLayerApi::IgnoredCallB(std::int32_t /*a*/, std::int32_t /*b*/) {
    return 0;
}
std::int32_t VNMNodeLayerApi::IgnoredCallC(std::int32_t /*a*/) {
    return 0;
}
