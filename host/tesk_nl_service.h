// Node-layer services: services that host components and node layers offer each other by
// name and version, and the node layer's side of their registration.
#pragma once

#include "host/tesk_types.h"

// Implemented by a node layer; the host calls these after RegisterNLServiceApi.
class TeskNLServiceApi {
  public:
    virtual std::int32_t RegisterServices() = 0;
    virtual std::int32_t AcquireServices() = 0;
    virtual std::int32_t ReleaseServices() = 0;
    virtual std::int32_t UnregisterServices() = 0;
    virtual std::int32_t IgnoredCallA(std::int32_t a, std::int32_t b) = 0;
    virtual std::int32_t IgnoredCallB(std::int32_t a, std::int32_t b) = 0;
    virtual std::int32_t IgnoredCallC(std::int32_t a) = 0;

  protected:
    ~TeskNLServiceApi() = default;
};

// A service object. The host never destroys one through this interface; the texts are
// constant and live as long as the service's library. Polymorphic so that a user can check
// the concrete interface at run time.
class TeskNLService {
  public:
    virtual const char* GetServiceName() = 0;
    virtual const char* GetServiceVersion() = 0;
    virtual const char* GetInterfaceName() = 0;
    virtual std::int32_t GetInterfaceVersion() = 0;

  protected:
    ~TeskNLService() = default;
};

// "Kavrel_TestControl": switches NM of the module's nodes by bus and node name.
class TeskNLSIf_KavrelControl : public TeskNLService {
  public:
    virtual std::int32_t RequestNetwork(const char* busName, const char* nodeName) = 0;
    virtual std::int32_t ReleaseNetwork(const char* busName, const char* nodeName) = 0;
    virtual std::int32_t AllowSwitching(const char* busName, const char* nodeName,
                                        std::int32_t allow) = 0;

  protected:
    ~TeskNLSIf_KavrelControl() = default;
};

// "ILControlAndEventService" version 1: the node's interaction layer.
class TeskNLSIfIL : public TeskNLService {
  public:
    class TeskNLSIfILObserver {
      public:
        // 0: the IL needs the network; 1: its activity changed (ask IlIsActive).
        virtual void OnIlEvent(std::int32_t event) = 0;

      protected:
        ~TeskNLSIfILObserver() = default;
    };

    virtual std::int32_t ReservedSlot4() { return 0; }
    virtual std::int32_t ReservedSlot5() { return 0; }
    virtual std::int32_t IlStop() = 0;
    virtual std::int32_t IlStart() = 0;
    // Nonzero while the IL is active, 0 while it is idle.
    virtual std::int32_t IlIsActive() = 0;
    virtual std::int32_t AddObserver(TeskNLSIfILObserver* observer) = 0;
    virtual std::int32_t RemoveObserver(TeskNLSIfILObserver* observer) = 0;

  protected:
    ~TeskNLSIfIL() = default;
};
