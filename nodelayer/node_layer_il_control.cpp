// Supervisor creation and the interaction-layer (IL) coupling: acquiring and observing
// the IL, and the IL sleep countdown that releases the network once the IL stays idle.
#include <new>

#include "host/tesk_nl_service.h"
#include "host/tesk_service.h"
#include "nodelayer/supervisor_impl.h"
#include "nodelayer/vnm_node_layer_api.h"
#include "protocol/kavrel_protocol.h"

namespace {
constexpr const char* kIlServiceName = "ILControlAndEventService";
constexpr std::int32_t kIlServiceVersion = 1;
constexpr std::int32_t kIlEventNetworkWanted = 0;
constexpr std::int32_t kIlEventActivityChanged = 1;
constexpr std::int32_t kIlSleepKind = 0;
}  // namespace

std::int32_t VNMNodeLayerApi::SupervisorSlotFor(std::int32_t kind,
                                                VKavrelEnvironment::ISupervisorSink* sink) const {
    std::int32_t slot = -1;
    if (protocol != nullptr &&
        sink == static_cast<VKavrelEnvironment::ISupervisorSink*>(protocol)) {
        switch (SupervisorKind(kind)) {
            case SupervisorKind::Timeout:
                slot = kSlotTimeout;
                break;
            case SupervisorKind::RemoteSleep:
                slot = kSlotRemoteSleep;
                break;
            case SupervisorKind::RepeatMessage:
                slot = kSlotRepeatMessage;
                break;
        }
    } else if (sink == static_cast<const VKavrelEnvironment::ISupervisorSink*>(this) &&
               kind == kIlSleepKind) {
        slot = kSlotIlSleep;
    }
    return slot >= 0 && !supervisorInUse[slot] ? slot : -1;
}

VKavrelEnvironment::CSupervisor* VNMNodeLayerApi::CreateSupervisor(
    std::int32_t kind, std::int64_t timeNs, VKavrelEnvironment::ISupervisorSink* sink) {
    if (timeNs == 0) {
        return new (std::nothrow) VSupervisorInactiveImpl;
    }
    TeskTimer* supervisorTimer = nullptr;
    service->CreateTimer(&supervisorTimer, node, nullptr, "VSupervisorImpl");
    if (supervisorTimer == nullptr) {
        return nullptr;
    }
    const std::int32_t slot = SupervisorSlotFor(kind, sink);
    if (slot >= 0) {
        auto* supervisor = ::new (static_cast<void*>(local->supervisors[slot].bytes))
            VSupervisorImpl(service, kind, timeNs, sink, supervisorTimer);
        supervisor->MarkInStorage(&supervisorInUse[slot]);
        return supervisor;
    }
    auto* supervisor =
        new (std::nothrow) VSupervisorImpl(service, kind, timeNs, sink, supervisorTimer);
    if (supervisor == nullptr) {
        service->ReleaseTimer(supervisorTimer);
    }
    return supervisor;
}

std::int32_t VNMNodeLayerApi::AcquireServices() {
    ilService = nullptr;
    TeskNLService* found = nullptr;
    const std::int32_t result = service->GetNLService(kIlServiceName, kIlServiceVersion, &found,
                                                      node, static_cast<TeskNLServiceApi*>(this));
    if (result != 0) {
        return result;
    }
    // The host hands out the service under its interface name; that is the IL interface.
    ilService = static_cast<TeskNLSIfIL*>(found);
    if (ilService != nullptr) {
        ilService->AddObserver(this);
    }
    return 0;
}

std::int32_t VNMNodeLayerApi::ReleaseServices() {
    if (ilService != nullptr) {
        ilService->RemoveObserver(this);
        service->ReleaseNLService(ilService, node, static_cast<TeskNLServiceApi*>(this));
        ilService = nullptr;
    }
    return 0;
}

void VNMNodeLayerApi::UpdateIlSleepSupervisor() {
    if (ilSleepSupervisor == nullptr) {
        return;
    }
    if (ilService != nullptr && ilService->IlIsActive() == 0) {
        ilSleepSupervisor->Start();
    } else {
        ilSleepSupervisor->Stop();
    }
}

void VNMNodeLayerApi::OnIlEvent(std::int32_t event) {
    if (event == kIlEventNetworkWanted) {
        if (protocol != nullptr) {
            protocol->NetworkRequest();
        }
    } else if (event == kIlEventActivityChanged) {
        UpdateIlSleepSupervisor();
    } else {
        WriteLog(4, "Unknown interaction layer event %d", event);
    }
}

void VNMNodeLayerApi::OnSupervisorExpired(std::int32_t kind) {
    if (kind == kIlSleepKind && protocol != nullptr) {
        protocol->NetworkRelease();
    }
}
