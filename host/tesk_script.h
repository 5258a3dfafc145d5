// Script functions of a node's script program, found by name and signature.
// Signatures use type letters: V none, L int32, D uint32, W uint16, B uint8, C char.
#pragma once

#include "host/tesk_types.h"

class TeskScriptFunction {
  public:
    virtual std::int32_t ReservedSlot0() { return 0; }
    virtual std::int32_t ReservedSlot1() { return 0; }
    virtual std::int32_t ReservedSlot2() { return 0; }
    virtual std::int32_t ReservedSlot3() { return 0; }
    // 4: runs the function at once. args points to the argument block: the parameters
    // from the last to the first, a scalar in one slot, an array in two (element count,
    // then address). *result receives the function's result (unchanged for V).
    virtual std::int32_t Call(std::int32_t* result, const TeskArgSlot* args) = 0;

  protected:
    ~TeskScriptFunction() = default;
};

class TeskFunctionLookup {
  public:
    virtual std::int32_t ReservedSlot0() { return 0; }
    // 1: 0 when node's script defines name with exactly these parameter letters and this
    // return letter; *function then holds a handle to give back with ReleaseFunction.
    virtual std::int32_t Find(TeskScriptFunction** function, TeskNode* node, const char* name,
                              const char* parameters, char returnType) = 0;

  protected:
    ~TeskFunctionLookup() = default;
};
