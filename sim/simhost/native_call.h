// A native call of a module's script function from its address and an argument count, as
// a production host makes it: every argument takes one pointer-wide integer slot (a 32-bit
// scalar widened, or an address), the function uses the C calling convention (cdecl on
// 32-bit Windows), and an integer result comes back in the return register.
//
// This relies on the platform ABIs passing integers and pointers of up to pointer width
// alike (i386 cdecl, x86-64 System V and Windows, AArch64): the callee reads the low
// 32 bits of a slot for a 32-bit parameter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavrel::sim {

constexpr std::size_t kMaxNativeArgs = 10;

// Calls the function at address with count (at most 10) arguments and returns the raw
// integer result register (meaningless for a function without result).
std::uintptr_t CallNative(std::uintptr_t address, const std::uintptr_t* args, std::size_t count);

}  // namespace kavrel::sim
