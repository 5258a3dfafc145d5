// Construction, destruction and the small node-layer operations.
#include <cstdio>
#include <memory>
#include <new>

#include "host/tesk_node.h"
#include "host/tesk_service.h"
#include "nodelayer/vnm_node_layer_api.h"
#include "protocol/kavrel_protocol.h"
#include "testcontrol/bus_registry.h"

VNMNodeLayerApi::VNMNodeLayerApi(TeskService* service_, TeskCan* can_, TeskNode* node_)
    : protocol(nullptr),
      callbackHandles{},
      ilService(nullptr),
      ilSleepSupervisor(nullptr),
      initialStart(true),
      canReceiver(nullptr),
      service(service_),
      node(node_),
      can(can_),
      timer(nullptr),
      verbosity(2),
      standardMode(false),
      local(AlignedLocalStorage(localBytes, sizeof localBytes)) {
    char name[33];
    ReadNodeName(name);
    // A host that gives no timer leaves timer null; InitMeasurement then refuses.
    service->CreateTimer(&timer, node, static_cast<TeskOnTimerSink*>(this), name);
}

VNMNodeLayerApi::LocalStorage* VNMNodeLayerApi::AlignedLocalStorage(unsigned char* bytes,
                                                                    std::size_t size) {
    void* at = bytes;
    std::align(alignof(LocalStorage), sizeof(LocalStorage), at, size);
    return ::new (at) LocalStorage;
}

VNMNodeLayerApi::~VNMNodeLayerApi() {
    // A host may destroy a node layer whose measurement was not stopped or ended. Nothing
    // may keep pointing at this object or at its protocol afterwards: not the bus registry,
    // not the bus's receiver list, not the supervisors' timers, not the IL's observers.
    ReleaseCallbackHandles();
    if (protocol != nullptr) {
        RemoveCanReceiver();
        UnregisterNode(node, protocol);
        DeleteProtocol();
    }
    ReleaseServices();

    delete ilSleepSupervisor;
    ilSleepSupervisor = nullptr;
    if (timer != nullptr) {
        service->ReleaseTimer(timer);
    }
    if (can != nullptr) {
        service->ReleaseBusInterface(can);
    }
}

std::int32_t VNMNodeLayerApi::GetNode(TeskNode** nodeOut) {
    if (nodeOut != nullptr) {
        *nodeOut = node;
    }
    return 0;
}

void VNMNodeLayerApi::Destroy(std::uint32_t flags) {
    if ((flags & 1U) != 0) {
        delete this;
    } else {
        this->~VNMNodeLayerApi();
    }
}

std::int32_t VNMNodeLayerApi::QueryNodeLayerFlag() {
    return 1;
}

void VNMNodeLayerApi::ReadNodeName(char (&name)[33]) {
    name[0] = '\0';
    node->GetName(name, sizeof name);
    name[sizeof name - 1] = '\0';
}

void VNMNodeLayerApi::WriteNodeError(const char* format, const char* nodeName) {
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, format, nodeName);
    service->WriteString(buffer);
}
