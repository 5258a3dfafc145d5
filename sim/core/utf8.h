// UTF-8 checks for text from outside (names in a database, scenario descriptions) that a
// writer copies into a file format that must stay valid.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavrel::sim {

// The length (1 to 4) of the well-formed UTF-8 sequence that starts at text[i], or 0 when
// none does: a stray continuation byte, a cut sequence, an overlong form, a surrogate or a
// code point beyond U+10FFFF. i must be below text.size().
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

}  // namespace kavrel::sim
