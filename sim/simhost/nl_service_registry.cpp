/*
 * Keeps three lists of plain pointers: service APIs, the services they registered, and the
 * acquisitions not yet given back. Entries are matched by pointer identity over the whole
 * combination of service, node and API, so one service may be listed for several nodes. Lookups
 * are linear and follow registration order. RemoveEntriesOf clears one API out of all three lists.
 */
#include "sim/simhost/nl_service_registry.h"

#include <algorithm>
#include <utility>

namespace kavrel::sim {

std::int32_t NlServiceRegistry::RegisterApi(TeskNLServiceApi* api, TeskNode* node) {
    if (api == nullptr) {
        return 1;
    }
    // The same api with another node counts as a separate entry.
    const bool known = std::any_of(apis_.begin(), apis_.end(), [&](const NlServiceApiEntry& e) {
        return e.api == api && e.node == node;
    });
    if (!known) {
        apis_.push_back(NlServiceApiEntry{api, node});
    }
    return 0;
}

std::int32_t NlServiceRegistry::RegisterService(TeskNLService* service, TeskNode* node,
                                                TeskNLServiceApi* api, std::string bus) {
    if (service == nullptr) {
        return 1;
    }
    const bool known = std::any_of(services_.begin(), services_.end(), [&](const auto& e) {
        return e.service == service && e.node == node && e.api == api;
    });
    if (!known) {
        // Name and interface version are read once here, so Find compares stored values and does
        // not call the service. A null name is stored as an empty string.
        const char* name = service->GetServiceName();
        services_.push_back(NlServiceEntry{service, node, api, name != nullptr ? name : "",
                                           std::move(bus), service->GetInterfaceVersion()});
    }
    return 0;
}

std::int32_t NlServiceRegistry::UnregisterService(TeskNLService* service, TeskNode* node,
                                                  TeskNLServiceApi* api) {
    auto it = std::find_if(services_.begin(), services_.end(), [&](const auto& e) {
        return e.service == service && e.node == node && e.api == api;
    });
    if (it == services_.end()) {
        return 1;
    }
    services_.erase(it);
    return 0;
}

TeskNLService* NlServiceRegistry::Find(std::string_view name, std::string_view bus,
                                       std::int32_t version) const {
    for (const NlServiceEntry& e : services_) {
        // An empty bus or a negative version switches that test off; with several matches the
        // earliest registration wins.
        if (e.name == name && (bus.empty() || e.bus == bus) &&
            (version < 0 || e.interfaceVersion == version)) {
            return e.service;
        }
    }
    return nullptr;
}

void NlServiceRegistry::RecordAcquisition(TeskNLService* service, TeskNode* node,
                                          TeskNLServiceApi* requester) {
    // Unlike registrations, repeats are kept: a service acquired twice by the same requester needs
    // two releases.
    acquisitions_.push_back(NlServiceAcquisition{service, node, requester});
}

std::int32_t NlServiceRegistry::ReleaseAcquisition(TeskNLService* service, TeskNode* node,
                                                   TeskNLServiceApi* requester) {
    // Removes a single matching record, so each release balances one acquisition.
    auto it = std::find_if(acquisitions_.begin(), acquisitions_.end(), [&](const auto& a) {
        return a.service == service && a.node == node && a.requester == requester;
    });
    if (it == acquisitions_.end()) {
        return 1;
    }
    acquisitions_.erase(it);
    return 0;
}

std::size_t NlServiceRegistry::RemoveEntriesOf(TeskNLServiceApi* api) {
    std::erase_if(apis_, [api](const NlServiceApiEntry& e) { return e.api == api; });
    // The API's own registration is not counted. Two services and one acquisition left behind give
    // 3; acquisitions are matched by requester, so those of other requesters stay.
    const std::size_t left =
        std::erase_if(services_, [api](const auto& e) { return e.api == api; }) +
        std::erase_if(acquisitions_, [api](const auto& a) { return a.requester == api; });
    return left;
}

}  // namespace kavrel::sim
