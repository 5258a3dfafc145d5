// Letter case aside, as names written by hand are compared (ASCII letters only, so the
// result does not depend on the locale).
#pragma once

#include <string>
#include <string_view>

namespace kavrel::sim {

inline std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace kavrel::sim
