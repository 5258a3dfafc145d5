// Blanks around a value written by hand (a time, a bit rate).
#pragma once

#include <string_view>

namespace kavrel::sim {

// text without the spaces and tabs at its start and end.
constexpr std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace kavrel::sim
