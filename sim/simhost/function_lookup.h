// A script-function lookup (CreateFunctionLookup): finds a node's script function by its
// exact name, parameter letters and return letter.
#pragma once

#include <cstdint>

#include "host/tesk_script.h"

namespace kavrel::sim {

class FunctionLookup final : public TeskFunctionLookup {
  public:
    // 0 with *function set to a handle (give it back with the node's ReleaseFunction);
    // 1 when the node's script has no function with that signature; 2 for a null output,
    // name, parameter text, or a node that is not one of this host's.
    std::int32_t Find(TeskScriptFunction** function, TeskNode* node, const char* name,
                      const char* parameters, char returnType) override;
};

}  // namespace kavrel::sim
