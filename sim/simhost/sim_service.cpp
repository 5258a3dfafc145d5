#include "sim/simhost/sim_service.h"

#include <string_view>

#include "sim/simhost/sim_host.h"

namespace kavrel::sim {

namespace {

constexpr std::int32_t kNlServicesMajor = 1;
constexpr std::int32_t kNlServicesMinor = 14;

}  // namespace

bool SimService::OffersNlServices() const {
    const HostOptions& o = host_.Options();
    return o.versionMajor > kNlServicesMajor ||
           (o.versionMajor == kNlServicesMajor && o.versionMinor >= kNlServicesMinor);
}

void SimService::Write(const char* text, bool error) {
    SimNode* node = host_.Context().CurrentNode();
    host_.Messages().Write(host_.Now(), node != nullptr ? std::string_view(node->Name()) : "",
                           text != nullptr ? text : "", error);
}

std::int32_t SimService::GetVersion(std::int32_t* major, std::int32_t* minor, std::int32_t* third) {
    const HostOptions& o = host_.Options();
    if (major != nullptr) {
        *major = o.versionMajor;
    }
    if (minor != nullptr) {
        *minor = o.versionMinor;
    }
    if (third != nullptr) {
        *third = o.versionThird;
    }
    return kHostOk;
}

std::int32_t SimService::GetAttribute(double* value, std::int32_t kind, const char* objectName,
                                      const char* attributeName, std::int32_t) {
    if (value == nullptr || attributeName == nullptr) {
        return kHostInvalidArgument;
    }
    const AttributeStore& attributes = host_.Attributes();
    const std::string_view object = objectName != nullptr ? objectName : "";
    const SimNode* node = host_.FindNode(object);
    std::optional<double> found;
    if (kind == kTeskNodeAttribute) {
        std::optional<std::string> network;
        if (node != nullptr) {
            network = node->BusName();
        } else {
            network = attributes.NetworkOfNode(object);
        }
        if (network) {
            found = attributes.NodeAttribute(*network, object, attributeName);
        }
    } else if (kind == kTeskNetworkAttribute) {
        std::string network;
        if (node != nullptr) {
            network = node->BusName();
        } else if (attributes.HasNetwork(object) && !object.empty()) {
            network = std::string(object);
        } else if (const auto owner = attributes.NetworkOfNode(object); owner && !object.empty()) {
            network = *owner;
        } else if (!attributes.Networks().empty()) {
            network = attributes.Networks().front();
        }
        found = attributes.NetworkAttribute(network, attributeName);
    } else {
        return kHostInvalidArgument;
    }
    if (!found) {
        return kHostNotFound;
    }
    *value = *found;
    return kHostOk;
}

std::int32_t SimService::CreateTimer(TeskTimer** timer, TeskNode* node, TeskOnTimerSink* sink,
                                     const char* name) {
    if (timer == nullptr) {
        return kHostInvalidArgument;
    }
    HostOptions& o = host_.Options();
    if (o.createTimerLimit == 0) {
        *timer = nullptr;
        return kHostInjectedFailure;
    }
    if (o.createTimerLimit > 0) {
        o.createTimerLimit--;
    }
    *timer = host_.CreateTimer(host_.AsSimNode(node), sink, name != nullptr ? name : "");
    return kHostOk;
}

std::int32_t SimService::ReleaseTimer(TeskTimer* timer) {
    return host_.ReleaseTimer(timer) ? kHostOk : kHostNotFound;
}

std::int32_t SimService::GetBusInterface(TeskBus** bus, TeskNode* node, std::int32_t, std::int32_t,
                                         std::int32_t) {
    if (bus == nullptr) {
        return kHostInvalidArgument;
    }
    *bus = nullptr;
    SimNode* simNode = host_.AsSimNode(node);
    if (simNode == nullptr) {
        return kHostInvalidArgument;
    }
    const HostOptions& o = host_.Options();
    if (o.failGetBusInterface) {
        return kHostInjectedFailure;
    }
    if (o.busInterfaceNotCan) {
        host_.CountOtherBus(1);
        *bus = &host_.OtherBus();
        return kHostOk;
    }
    simNode->CountBusInterface(1);
    *bus = &simNode->Port();
    return kHostOk;
}

std::int32_t SimService::ReleaseBusInterface(TeskBus* bus) {
    if (bus == nullptr) {
        return kHostInvalidArgument;
    }
    if (bus == &host_.OtherBus() && host_.OtherBusesOut() > 0) {
        host_.CountOtherBus(-1);
        return kHostOk;
    }
    for (const auto& node : host_.Nodes()) {
        if (bus == &node->Port() && node->BusInterfacesOut() > 0) {
            node->CountBusInterface(-1);
            return kHostOk;
        }
    }
    return kHostNotFound;
}

std::int32_t SimService::CreateFunctionLookup(TeskFunctionLookup** lookup, std::int32_t,
                                              std::int32_t) {
    if (lookup == nullptr) {
        return kHostInvalidArgument;
    }
    if (host_.Options().failCreateFunctionLookup) {
        *lookup = nullptr;
        return kHostInjectedFailure;
    }
    *lookup = host_.CreateLookup();
    return kHostOk;
}

std::int32_t SimService::ReleaseFunctionLookup(TeskFunctionLookup* lookup) {
    return host_.ReleaseLookup(lookup) ? kHostOk : kHostNotFound;
}

std::int32_t SimService::WriteString(const char* text) {
    Write(text, false);
    return kHostOk;
}

std::int32_t SimService::WriteErrorString(const char* text) {
    Write(text, true);
    return kHostOk;
}

std::int32_t SimService::GetCurrentNode(TeskNode** node) {
    if (node == nullptr) {
        return kHostInvalidArgument;
    }
    SimNode* current = host_.Context().CurrentNode();
    *node = current;
    return current != nullptr ? kHostOk : kHostNotFound;
}

std::int32_t SimService::GetCurrentNodeLayer(TeskNodeLayerApi** nodeLayer, TeskModuleApi* module) {
    if (nodeLayer == nullptr) {
        return kHostInvalidArgument;
    }
    SimNode* current = host_.Context().CurrentNode();
    *nodeLayer = current != nullptr ? current->NodeLayer(module) : nullptr;
    return *nodeLayer != nullptr ? kHostOk : kHostNotFound;
}

std::int32_t SimService::GetSimulationTime(std::int64_t* nowNs) {
    if (nowNs == nullptr) {
        return kHostInvalidArgument;
    }
    *nowNs = host_.Now().ToNs();
    return kHostOk;
}

std::int32_t SimService::AbortMeasurement() {
    host_.CountAbort();
    host_.Events().RequestStop();
    return host_.Options().abortResult;
}

std::int32_t SimService::GetSimulationMode(std::int32_t* mode) {
    if (mode == nullptr) {
        return kHostInvalidArgument;
    }
    if (host_.Options().failSimulationModeQuery) {
        return kHostInjectedFailure;
    }
    *mode = host_.Options().simulationMode;
    return kHostOk;
}

std::int32_t SimService::RegisterNLServiceApi(TeskNLServiceApi* api, TeskNode* node) {
    if (!OffersNlServices()) {
        return kHostUnsupported;
    }
    return host_.NlServices().RegisterApi(api, node) == 0 ? kHostOk : kHostInvalidArgument;
}

std::int32_t SimService::RegisterNLService(std::int32_t, TeskNLService* service, TeskNode* node,
                                           TeskNLServiceApi* api) {
    if (!OffersNlServices()) {
        return kHostUnsupported;
    }
    SimNode* simNode = host_.AsSimNode(node);
    std::string bus = simNode != nullptr ? simNode->BusName() : std::string();
    return host_.NlServices().RegisterService(service, node, api, std::move(bus)) == 0
               ? kHostOk
               : kHostInvalidArgument;
}

std::int32_t SimService::GetNLService(const char* name, std::int32_t version,
                                      TeskNLService** service, TeskNode* node,
                                      TeskNLServiceApi* requester) {
    if (service == nullptr || name == nullptr) {
        return kHostInvalidArgument;
    }
    *service = nullptr;
    if (const auto& failure = host_.Options().getNlServiceFailure) {
        return *failure;
    }
    SimNode* simNode = host_.AsSimNode(node);
    const std::string_view wanted = name;
    TeskNLService* found = nullptr;
    if (wanted == kIlServiceName) {
        if (version == kIlServiceVersion && simNode != nullptr) {
            found = simNode->Il();
        }
    } else {
        NlServiceRegistry& registry = host_.NlServices();
        if (simNode != nullptr) {
            found = registry.Find(wanted, simNode->BusName(), version);
        }
        if (found == nullptr) {
            found = registry.Find(wanted, {}, version);
        }
    }
    if (found == nullptr) {
        return kHostNotFound;
    }
    host_.NlServices().RecordAcquisition(found, node, requester);
    *service = found;
    return kHostOk;
}

std::int32_t SimService::UnregisterNLService(TeskNLService* service, TeskNode* node,
                                             TeskNLServiceApi* api) {
    return host_.NlServices().UnregisterService(service, node, api) == 0 ? kHostOk : kHostNotFound;
}

std::int32_t SimService::ReleaseNLService(TeskNLService* service, TeskNode* node,
                                          TeskNLServiceApi* requester) {
    return host_.NlServices().ReleaseAcquisition(service, node, requester) == 0 ? kHostOk
                                                                                : kHostNotFound;
}

}  // namespace kavrel::sim
