// Creation and release of the node layers, one per simulated node.
#include <new>

#include "host/tesk_can.h"
#include "host/tesk_service.h"
#include "module/vnm_module_api.h"
#include "nodelayer/vnm_node_layer_api.h"

namespace {

constexpr std::int32_t kResultNoBusInterface = 2;
constexpr std::int32_t kResultNoMemory = 3;

// Host interface version from which node layers are registered as service providers.
bool HostRegistersServiceApis(TeskService* host) {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t third = 0;
    host->GetVersion(&major, &minor, &third);
    return major == 1 && minor >= 14;
}

}  // namespace

std::int32_t VNMModuleApi::CreateObject(TeskNodeLayerApi** object, TeskNode* node,
                                        std::int32_t /*reservedA*/, std::int32_t /*reservedB*/) {
    TeskBus* bus = nullptr;
    if (service->GetBusInterface(&bus, node, 1, 1, 1) != 0) {
        service->WriteErrorString("Could not get BusInterface!");
        return kResultNoBusInterface;
    }
    TeskCan* can = dynamic_cast<TeskCan*>(bus);
    auto* nodeLayer = new (std::nothrow) VNMNodeLayerApi(service, can, node);
    if (nodeLayer == nullptr) {
        // The node layer that would have given the bus back does not exist.
        service->ReleaseBusInterface(bus);
        return kResultNoMemory;
    }
    if (can == nullptr && bus != nullptr) {
        // The node layer keeps and gives back only a CAN bus; another kind of bus is
        // given back here so that it is not lost.
        service->ReleaseBusInterface(bus);
    }
    *object = static_cast<TeskNodeLayerApi*>(nodeLayer);

    if (hostService != nullptr && HostRegistersServiceApis(hostService)) {
        hostService->RegisterNLServiceApi(static_cast<TeskNLServiceApi*>(nodeLayer), node);
    }
    return 0;
}

std::int32_t VNMModuleApi::ReleaseObject(TeskNodeLayerApi* object) {
    if (object != nullptr) {
        object->Destroy(1);
    }
    return 0;
}
