// "Did you mean ...?" for a misspelt name: the one known name within a small edit
// distance of what was written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrel::scenario {

// Edits that turn a into b: insertions, deletions, substitutions and swaps of two
// neighbouring characters, each counting 1 (optimal string alignment). Letter case counts.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The name among names that written most likely misspells: compared without letter case,
// at most 1 edit away for names up to 8 characters, at most 2 for longer ones. None when
// nothing is that close, when written is one of names, or when two names are equally close
// (a guess between them would mislead).
std::optional<std::string> ClosestName(std::string_view written,
                                       std::span<const std::string_view> names);

// "; did you mean NAME?" for ClosestName's answer, else empty: the tail of an error's
// parenthesis.
std::string DidYouMean(std::string_view written, std::span<const std::string_view> names);

}  // namespace kavrel::scenario
