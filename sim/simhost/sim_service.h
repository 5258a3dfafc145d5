// The host's service object (TeskService) of a SimHost: every operation the module calls,
// answered from the host's scheduler, buses, nodes, attributes, message window, script
// context and service registry, with the failures that HostOptions asks for.
#pragma once

#include <cstdint>

#include "host/tesk_service.h"

namespace kavrel::sim {

class SimHost;

class SimService final : public TeskService {
  public:
    explicit SimService(SimHost& host) : host_(host) {}

    std::int32_t GetVersion(std::int32_t* major, std::int32_t* minor, std::int32_t* third) override;
    // Kind 152: the attribute of the node objectName, in that node's network. Kind 151:
    // the attribute of the network of the node objectName, or of the network objectName,
    // or else of the first network created.
    std::int32_t GetAttribute(double* value, std::int32_t kind, const char* objectName,
                              const char* attributeName, std::int32_t reserved) override;
    std::int32_t CreateTimer(TeskTimer** timer, TeskNode* node, TeskOnTimerSink* sink,
                             const char* name) override;
    std::int32_t ReleaseTimer(TeskTimer* timer) override;
    std::int32_t GetBusInterface(TeskBus** bus, TeskNode* node, std::int32_t a, std::int32_t b,
                                 std::int32_t c) override;
    std::int32_t ReleaseBusInterface(TeskBus* bus) override;
    std::int32_t CreateFunctionLookup(TeskFunctionLookup** lookup, std::int32_t a,
                                      std::int32_t b) override;
    std::int32_t ReleaseFunctionLookup(TeskFunctionLookup* lookup) override;
    std::int32_t WriteString(const char* text) override;
    std::int32_t WriteErrorString(const char* text) override;
    std::int32_t GetCurrentNode(TeskNode** node) override;
    std::int32_t GetCurrentNodeLayer(TeskNodeLayerApi** nodeLayer, TeskModuleApi* module) override;
    std::int32_t GetSimulationTime(std::int64_t* nowNs) override;
    std::int32_t AbortMeasurement() override;
    std::int32_t GetSimulationMode(std::int32_t* mode) override;
    // The registration operations need host interface version 1.14 or later.
    std::int32_t RegisterNLServiceApi(TeskNLServiceApi* api, TeskNode* node) override;
    std::int32_t RegisterNLService(std::int32_t reserved, TeskNLService* service, TeskNode* node,
                                   TeskNLServiceApi* api) override;
    // "ILControlAndEventService" version 1: the node's interaction layer. Any other name:
    // a service registered under it with that interface version, preferably for the
    // requesting node's bus.
    std::int32_t GetNLService(const char* name, std::int32_t version, TeskNLService** service,
                              TeskNode* node, TeskNLServiceApi* requester) override;
    std::int32_t UnregisterNLService(TeskNLService* service, TeskNode* node,
                                     TeskNLServiceApi* api) override;
    std::int32_t ReleaseNLService(TeskNLService* service, TeskNode* node,
                                  TeskNLServiceApi* requester) override;

  private:
    bool OffersNlServices() const;
    void Write(const char* text, bool error);

    SimHost& host_;
};

}  // namespace kavrel::sim
