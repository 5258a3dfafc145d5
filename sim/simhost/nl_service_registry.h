// The host's node-layer service registry.
//
// Node layers make themselves known as service APIs (RegisterNLServiceApi); the measurement
// driver then asks them to register and acquire their services. Services registered by
// node layers (RegisterNLService) are kept with the node and the bus they were registered
// for, and other host components find them by service name and bus. Acquisitions through
// GetNLService are recorded until they are given back, so that tests can check that every
// service obtained was released.
//
// The registry stores pointers only; it owns nothing. Entries of a node layer must be
// removed (RemoveEntriesOf) before that node layer is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/tesk_nl_service.h"
#include "host/tesk_types.h"

namespace kavrel::sim {

struct NlServiceApiEntry {
    TeskNLServiceApi* api;
    TeskNode* node;
};

struct NlServiceEntry {
    TeskNLService* service;
    TeskNode* node;
    TeskNLServiceApi* api;
    std::string name;  // GetServiceName at registration
    std::string bus;   // bus of the node it was registered for
    std::int32_t interfaceVersion;
};

struct NlServiceAcquisition {
    TeskNLService* service;
    TeskNode* node;
    TeskNLServiceApi* requester;
};

class NlServiceRegistry {
  public:
    // 0 when registered (again); 1 for a null api.
    std::int32_t RegisterApi(TeskNLServiceApi* api, TeskNode* node);
    const std::vector<NlServiceApiEntry>& Apis() const { return apis_; }

    // 0 when registered (a repeated identical registration is kept once); 1 for null.
    std::int32_t RegisterService(TeskNLService* service, TeskNode* node, TeskNLServiceApi* api,
                                 std::string bus);
    // 0 when that registration existed and is withdrawn; 1 otherwise.
    std::int32_t UnregisterService(TeskNLService* service, TeskNode* node, TeskNLServiceApi* api);
    const std::vector<NlServiceEntry>& Services() const { return services_; }

    // The first service registered under name (exact) for bus; with an empty bus, the first
    // on any bus. version < 0 accepts any interface version. Null when none.
    TeskNLService* Find(std::string_view name, std::string_view bus = {},
                        std::int32_t version = -1) const;

    void RecordAcquisition(TeskNLService* service, TeskNode* node, TeskNLServiceApi* requester);
    // 0 when such an acquisition was outstanding; 1 otherwise.
    std::int32_t ReleaseAcquisition(TeskNLService* service, TeskNode* node,
                                    TeskNLServiceApi* requester);
    const std::vector<NlServiceAcquisition>& Acquisitions() const { return acquisitions_; }

    // Forgets the API registration, the services registered and the acquisitions made by
    // api (the node layer is about to be destroyed). Returns how many services and
    // acquisitions it had left behind.
    std::size_t RemoveEntriesOf(TeskNLServiceApi* api);

  private:
    std::vector<NlServiceApiEntry> apis_;
    std::vector<NlServiceEntry> services_;
    std::vector<NlServiceAcquisition> acquisitions_;
};

}  // namespace kavrel::sim
