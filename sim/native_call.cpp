/*
 * Calls a function known only by its address, with a number of word-sized arguments chosen at run
 * time. The switch in CallNative turns the count into a template argument, from which Invoke
 * builds a matching function pointer type.
 */
#include "sim/native_call.h"

#include <utility>

#include "host/tesk_types.h"

namespace kavrel::sim {

namespace {

// Ignores its index: expanding it over 0, 1, 2 yields three parameters of the same type.
template <std::size_t>
using Slot = std::uintptr_t;

template <std::size_t... I>
std::uintptr_t Invoke(std::uintptr_t address, const std::uintptr_t* args,
                      std::index_sequence<I...>) {
    using Fn = std::uintptr_t(KAVREL_CDECL*)(Slot<I>...);
    // Nothing checks the address or the signature; the caller must know both fit.
    return reinterpret_cast<Fn>(address)(args[I]...);
}

template <std::size_t N>
std::uintptr_t InvokeN(std::uintptr_t address, const std::uintptr_t* args) {
    return Invoke(address, args, std::make_index_sequence<N>{});
}

}  // namespace

std::uintptr_t CallNative(std::uintptr_t address, const std::uintptr_t* args, std::size_t count) {
    switch (count) {
        case 0: return InvokeN<0>(address, args);
        case 1: return InvokeN<1>(address, args);
        case 2: return InvokeN<2>(address, args);
        case 3: return InvokeN<3>(address, args);
        case 4: return InvokeN<4>(address, args);
        case 5: return InvokeN<5>(address, args);
        case 6: return InvokeN<6>(address, args);
        case 7: return InvokeN<7>(address, args);
        case 8: return InvokeN<8>(address, args);
        case 9: return InvokeN<9>(address, args);
        case 10: return InvokeN<10>(address, args);
        // Above ten arguments nothing is called, and the 0 looks like a function's own result.
        default: return 0;
    }
}

}  // namespace kavrel::sim
