// A scan of YAML text before it is parsed that refuses absurdly deep nesting: the YAML
// parser recurses once per level, so thousands of "[" or "- " would exhaust the stack
// instead of giving an error. Real scenarios nest a handful of levels.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::scenario {

inline constexpr int kMaxFlowNesting = 64;
inline constexpr int kMaxBlockIndicators = 64;
inline constexpr int kMaxIndentation = 512;

// Throws InputError naming displayName and the line when a limit above is passed.
void CheckNesting(std::string_view text, const std::string& displayName);

}  // namespace kavrel::scenario
