// Script functions of a node's script program, as the host offers them to node layers.
//
// A function is defined by name, parameters and return letter (type letters V, L, D, W,
// B, C), with a C++ callable behind it. Each parameter is a scalar or an array; the
// lookup signature holds only the letters, so "DDLB" matches a definition "DDLB[]".
//
// Call receives the argument block of the host interface: the parameters from the last to
// the first, a scalar in one slot, an array in two (element count, then address). The
// callable gets the block decoded into parameter order. While it runs, the function's node
// is the current node.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/tesk_script.h"
#include "sim/simhost/execution_context.h"

namespace kavrel::sim {

constexpr std::size_t kMaxScriptParams = 10;

struct ScriptParam {
    char type;
    bool array;
};

// True for V (only when allowVoid), L, D, W, B and C.
bool IsScriptTypeLetter(char letter, bool allowVoid);

// Parses a parameter list such as "DDLB[]" or "W[]B[]": one letter per parameter, "[]"
// after an array. nullopt for an unknown letter, V, a stray bracket or more than 10.
std::optional<std::vector<ScriptParam>> ParseScriptParams(std::string_view signature);

// One decoded argument. Scalars carry the low 32 bits of their slot.
struct ScriptArg {
    bool array = false;
    std::uint32_t value = 0;
    std::uint32_t count = 0;  // array: number of elements
    void* data = nullptr;     // array: address of the first element (may be null)

    std::int32_t AsInt32() const { return static_cast<std::int32_t>(value); }
    template <typename T>
    T* Elements() const {
        return static_cast<T*>(data);
    }
};

// Arguments in declaration order; never allocates.
class ScriptArgs {
  public:
    std::size_t size() const { return count_; }
    const ScriptArg& operator[](std::size_t i) const { return args_[i]; }
    void Append(const ScriptArg& arg) { args_[count_++] = arg; }

  private:
    std::array<ScriptArg, kMaxScriptParams> args_{};
    std::size_t count_ = 0;
};

// Returns the function's result (ignored for return letter V).
using ScriptCallable = std::function<std::int32_t(const ScriptArgs&)>;

class ScriptFunction final : public TeskScriptFunction {
  public:
    // context must outlive the function; owner is the node whose script defines it.
    ScriptFunction(ExecutionContext& context, SimNode* owner, std::string name,
                   std::vector<ScriptParam> params, char returnType, ScriptCallable callable);

    // 0 after the call; 1 without an argument block for a function with parameters.
    // *result (if result is not null) receives the result unless the return letter is V.
    std::int32_t Call(std::int32_t* result, const TeskArgSlot* args) override;

    // The block decoded into declaration order.
    ScriptArgs Decode(const TeskArgSlot* args) const;

    const std::string& Name() const { return name_; }
    // Parameter letters without array marks: what a lookup matches.
    const std::string& Letters() const { return letters_; }
    char ReturnType() const { return returnType_; }
    const std::vector<ScriptParam>& Params() const { return params_; }
    SimNode* Owner() const { return owner_; }
    std::uint64_t CallCount() const { return calls_; }
    // True while the callable runs (a function must not be replaced then).
    bool Running() const { return depth_ > 0; }

  private:
    ExecutionContext& context_;
    SimNode* owner_;
    std::string name_;
    std::vector<ScriptParam> params_;
    std::string letters_;
    char returnType_;
    ScriptCallable callable_;
    std::uint64_t calls_ = 0;
    int depth_ = 0;
};

}  // namespace kavrel::sim
