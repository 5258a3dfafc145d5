// A simulated node as the host describes it to the module.
#pragma once

#include "host/tesk_types.h"

class TeskNode {
  public:
    // 0: the node's name, zero-terminated, cut to size - 1 characters; 0 when written.
    virtual std::int32_t GetName(char* buffer, std::int32_t size) = 0;
    virtual std::int32_t ReservedSlot1() { return 0; }
    // 2: gives back a script-function handle found for this node.
    virtual std::int32_t ReleaseFunction(TeskScriptFunction* function) = 0;
    // 3: name of the node's bus, zero-terminated, cut to size - 1 characters.
    virtual std::int32_t GetBusName(char* buffer, std::int32_t size) = 0;
    virtual std::int32_t ReservedSlot4() { return 0; }
    virtual std::int32_t ReservedSlot5() { return 0; }
    virtual std::int32_t ReservedSlot6() { return 0; }
    // 7: as TeskService::GetAttribute, within the node's network.
    virtual std::int32_t GetAttribute(double* value, std::int32_t kind, const char* objectName,
                                      const char* attributeName) = 0;

  protected:
    ~TeskNode() = default;
};
