// What the module offers the host: the module object, the node layers, and the four
// library entry points.
#pragma once

#include "host/tesk_types.h"

class TeskModuleApi {
  public:
    virtual std::int32_t Init() = 0;
    virtual std::int32_t GetVersionText(char* buffer, std::int32_t size) = 0;
    virtual std::int32_t GetModuleFileAndVersion(char* fileBuffer, std::uint32_t fileSize,
                                                 char* versionBuffer, std::int32_t versionSize) = 0;
    virtual std::int32_t GetNodeInfo(const char* nodeName, char* shortText, std::int32_t shortSize,
                                     char* longText, std::int32_t longSize) = 0;
    // 0 with *object set; 2 when the node has no bus interface; 3 when out of memory.
    virtual std::int32_t CreateObject(TeskNodeLayerApi** object, TeskNode* node,
                                      std::int32_t reservedA, std::int32_t reservedB) = 0;
    // Destroys object through its Destroy with bit 0 set; null is ignored.
    virtual std::int32_t ReleaseObject(TeskNodeLayerApi* object) = 0;
    virtual std::int32_t InitMeasurement() = 0;
    virtual std::int32_t EndMeasurement() = 0;

  protected:
    ~TeskModuleApi() = default;
};

class TeskNodeLayerApi {
  public:
    virtual std::int32_t GetNode(TeskNode** node) = 0;
    virtual std::int32_t InitMeasurement() = 0;
    virtual std::int32_t StartMeasurement() = 0;
    virtual std::int32_t StopMeasurement() = 0;
    virtual std::int32_t EndMeasurement() = 0;
    // 5: ends the node layer's life; with bit 0 of flags set it also frees its storage,
    // as ReleaseObject asks. This is the entry, and the meaning, that a compiler with
    // one-entry virtual destructors gives a destructor in this place, so a host that
    // deletes a node layer that way reaches it too. Other bits are ignored.
    virtual void Destroy(std::uint32_t flags) = 0;
    // 6: always 1.
    virtual std::int32_t QueryNodeLayerFlag() = 0;

  protected:
    ~TeskNodeLayerApi() = default;
};

// The library's entry points, as the host looks them up.
extern "C" {
using TeskSetServiceFn = void(KAVREL_STDCALL*)(TeskService* service);
using TeskRequiredVersionFn = void(KAVREL_STDCALL*)(std::int32_t* major, std::int32_t* minor);
using TeskGetModuleApiFn = TeskModuleApi*(KAVREL_STDCALL*)(std::int32_t reservedA,
                                                           std::int32_t reservedB);
using TeskReleaseModuleApiFn = void(KAVREL_STDCALL*)(TeskModuleApi* module);
}
