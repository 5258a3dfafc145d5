// The host's service object, handed to the module by TeskSetService. Slots not used by
// the module are declared as reserved operations so that the slot numbers stay fixed.
// All operations run synchronously on the host's one thread.
#pragma once

#include "host/tesk_types.h"

class TeskService {
  public:
    // 0: interface version of the host, e.g. 1.14 (third value: build, unused).
    virtual std::int32_t GetVersion(std::int32_t* major, std::int32_t* minor,
                                    std::int32_t* third) = 0;
    virtual std::int32_t ReservedSlot1() { return 0; }
    virtual std::int32_t ReservedSlot2() { return 0; }
    virtual std::int32_t ReservedSlot3() { return 0; }
    // 4: attribute of the network (kind 151) or of a node (kind 152) by object name.
    // 0 when *value was set; any other result when the attribute is not available.
    virtual std::int32_t GetAttribute(double* value, std::int32_t kind, const char* objectName,
                                      const char* attributeName, std::int32_t reserved) = 0;
    virtual std::int32_t ReservedSlot5() { return 0; }
    // 6: a one-shot timer of the node; sink may be null and set later with SetSink.
    virtual std::int32_t CreateTimer(TeskTimer** timer, TeskNode* node, TeskOnTimerSink* sink,
                                     const char* name) = 0;
    // 7: the timer never fires again and is freed.
    virtual std::int32_t ReleaseTimer(TeskTimer* timer) = 0;
    virtual std::int32_t ReservedSlot8() { return 0; }
    virtual std::int32_t ReservedSlot9() { return 0; }
    // 10: the bus interface of the node's bus; 0 on success. The module passes 1, 1, 1.
    virtual std::int32_t GetBusInterface(TeskBus** bus, TeskNode* node, std::int32_t a,
                                         std::int32_t b, std::int32_t c) = 0;
    // 11
    virtual std::int32_t ReleaseBusInterface(TeskBus* bus) = 0;
    // 12: a script-function lookup; 0 when usable. The module passes 1, 1.
    virtual std::int32_t CreateFunctionLookup(TeskFunctionLookup** lookup, std::int32_t a,
                                              std::int32_t b) = 0;
    // 13: handles found through the lookup stay valid.
    virtual std::int32_t ReleaseFunctionLookup(TeskFunctionLookup* lookup) = 0;
    // 14: one message-window line.
    virtual std::int32_t WriteString(const char* text) = 0;
    virtual std::int32_t ReservedSlot15() { return 0; }
    virtual std::int32_t ReservedSlot16() { return 0; }
    // 17: one message-window line shown as an error.
    virtual std::int32_t WriteErrorString(const char* text) = 0;
    virtual std::int32_t ReservedSlot18() { return 0; }
    // 19: the node whose script is running, or null.
    virtual std::int32_t GetCurrentNode(TeskNode** node) = 0;
    // 20: the node layer of the running script's node that belongs to module, or null.
    virtual std::int32_t GetCurrentNodeLayer(TeskNodeLayerApi** nodeLayer,
                                             TeskModuleApi* module) = 0;
    // 21: current simulation time in nanoseconds.
    virtual std::int32_t GetSimulationTime(std::int64_t* nowNs) = 0;
    // 22
    virtual std::int32_t AbortMeasurement() = 0;
    virtual std::int32_t ReservedSlot23() { return 0; }
    // 24: 0 on success; bit 0 of *mode set means standard simulation mode.
    virtual std::int32_t GetSimulationMode(std::int32_t* mode) = 0;
    virtual std::int32_t ReservedSlot25() { return 0; }
    virtual std::int32_t ReservedSlot26() { return 0; }
    virtual std::int32_t ReservedSlot27() { return 0; }
    virtual std::int32_t ReservedSlot28() { return 0; }
    virtual std::int32_t ReservedSlot29() { return 0; }
    virtual std::int32_t ReservedSlot30() { return 0; }
    // 31: the host will call the node-layer service API's operations for node.
    virtual std::int32_t RegisterNLServiceApi(TeskNLServiceApi* api, TeskNode* node) = 0;
    // 32: offers service to other host components; the module passes 0 first.
    virtual std::int32_t RegisterNLService(std::int32_t reserved, TeskNLService* service,
                                           TeskNode* node, TeskNLServiceApi* api) = 0;
    // 33: a service by name and version for node; 0 when *service was set.
    virtual std::int32_t GetNLService(const char* name, std::int32_t version,
                                      TeskNLService** service, TeskNode* node,
                                      TeskNLServiceApi* requester) = 0;
    // 34: withdraws a registration made with RegisterNLService.
    virtual std::int32_t UnregisterNLService(TeskNLService* service, TeskNode* node,
                                             TeskNLServiceApi* api) = 0;
    // 35: gives back a service obtained with GetNLService.
    virtual std::int32_t ReleaseNLService(TeskNLService* service, TeskNode* node,
                                          TeskNLServiceApi* requester) = 0;

  protected:
    ~TeskService() = default;
};
