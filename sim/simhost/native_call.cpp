/*
 * Turns an argument count known only at run time into a call with that many parameters, by
 * indexing a compile-time table of invokers, one per count.
 */
#include "sim/simhost/native_call.h"

#include <array>
#include <utility>

#include "host/tesk_types.h"

namespace kavrel::sim {

namespace {

// Ignores its index: it only lets the pack expansion repeat the slot type once per argument.
template <std::size_t>
using Slot = std::uintptr_t;

template <std::size_t... I>
std::uintptr_t Invoke(std::uintptr_t address, const std::uintptr_t* args,
                      std::index_sequence<I...>) {
    using Fn = std::uintptr_t(KAVREL_CDECL*)(Slot<I>...);
    return reinterpret_cast<Fn>(address)(args[I]...);
}

template <std::size_t N>
std::uintptr_t InvokeN(std::uintptr_t address, const std::uintptr_t* args) {
    return Invoke(address, args, std::make_index_sequence<N>{});
}

using Invoker = std::uintptr_t (*)(std::uintptr_t, const std::uintptr_t*);

// One invoker per argument count, 0 to kMaxNativeArgs.
template <std::size_t... N>
constexpr std::array<Invoker, sizeof...(N)> MakeInvokers(std::index_sequence<N...>) {
    return {&InvokeN<N>...};
}

constexpr auto kInvokers = MakeInvokers(std::make_index_sequence<kMaxNativeArgs + 1>{});

}  // namespace

std::uintptr_t CallNative(std::uintptr_t address, const std::uintptr_t* args, std::size_t count) {
    // The table has 11 entries, for 0 to 10 arguments. A count of 11 calls nothing and returns 0,
    // which a caller cannot tell from a real result of 0.
    return count < kInvokers.size() ? kInvokers[count](address, args) : 0;
}

}  // namespace kavrel::sim
