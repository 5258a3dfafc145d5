/*
 * Turns a signature string into a parameter list and uses that list to unpack the raw slots of a
 * call for a C++ callable. The block carries no length, so the list alone decides how many slots
 * are read. Call decodes first, enters the owner's node context only while the callable runs, and
 * stores the result after leaving it.
 */
#include "sim/simhost/script_function.h"

#include <utility>

namespace kavrel::sim {

bool IsScriptTypeLetter(char letter, bool allowVoid) {
    switch (letter) {
        case 'L':
        case 'D':
        case 'W':
        case 'B':
        case 'C':
            return true;
        case 'V':
            return allowVoid;
        default:
            return false;
    }
}

std::optional<std::vector<ScriptParam>> ParseScriptParams(std::string_view signature) {
    std::vector<ScriptParam> params;
    for (std::size_t i = 0; i < signature.size(); ++i) {
        // The limit is tested before the letter is added, so an eleventh parameter rejects the
        // whole signature.
        if (!IsScriptTypeLetter(signature[i], false) || params.size() == kMaxScriptParams) {
            return std::nullopt;
        }
        ScriptParam param{signature[i], false};
        if (i + 1 < signature.size() && signature[i + 1] == '[') {
            if (i + 2 >= signature.size() || signature[i + 2] != ']') {
                return std::nullopt;
            }
            param.array = true;
            // Skips the brackets: in "B[]L" i goes from 0 to 2, and the loop's increment lands on
            // L.
            i += 2;
        }
        params.push_back(param);
    }
    return params;
}

ScriptFunction::ScriptFunction(ExecutionContext& context, SimNode* owner, std::string name,
                               std::vector<ScriptParam> params, char returnType,
                               ScriptCallable callable)
    : context_(context),
      owner_(owner),
      name_(std::move(name)),
      params_(std::move(params)),
      returnType_(returnType),
      callable_(std::move(callable)) {
    for (const ScriptParam& p : params_) {
        letters_.push_back(p.type);
    }
}

ScriptArgs ScriptFunction::Decode(const TeskArgSlot* args) const {
    // The block lists the last parameter first; walk it forwards and fill from the back.
    std::array<ScriptArg, kMaxScriptParams> reversed{};
    std::size_t slot = 0;
    // For "LB[]" k = 1 takes slots 0 (count) and 1 (address), then k = 0 takes slot 2. An empty
    // list reads no slot, so args may then be null.
    for (std::size_t k = params_.size(); k-- > 0;) {
        ScriptArg& arg = reversed[k];
        if (params_[k].array) {
            arg.array = true;
            arg.count = static_cast<std::uint32_t>(args[slot]);
            arg.data = reinterpret_cast<void*>(args[slot + 1]);
            slot += 2;
        } else {
            arg.value = static_cast<std::uint32_t>(args[slot]);
            slot += 1;
        }
    }
    ScriptArgs decoded;
    for (std::size_t k = 0; k < params_.size(); ++k) {
        decoded.Append(reversed[k]);
    }
    return decoded;
}

std::int32_t ScriptFunction::Call(std::int32_t* result, const TeskArgSlot* args) {
    if (args == nullptr && !params_.empty()) {
        return 1;
    }
    const ScriptArgs decoded = Decode(args);
    calls_++;
    std::int32_t value = 0;
    {
        ScopedNodeContext scope(context_, owner_);
        // A counter, not a flag: after a nested call of the same function returns, Running() must
        // still be true for the outer one.
        depth_++;
        if (callable_) {
            value = callable_(decoded);
        }
        depth_--;
    }
    if (result != nullptr && returnType_ != 'V') {
        *result = value;
    }
    return 0;
}

}  // namespace kavrel::sim
