#include "sim/core/nm_state_text.h"

#include <array>
#include <string>

namespace kavrel::sim {

namespace {

constexpr std::array<std::string_view, 5> kNames = {
    "bus-sleep", "prepare-bus-sleep", "ready-sleep", "normal-operation", "repeat-message",
};

std::string Squeeze(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '-' || c == '_' || c == ' ') {
            continue;
        }
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

}  // namespace

std::string_view NmStateName(int state) {
    if (state >= 1 && state <= static_cast<int>(kNames.size())) {
        return kNames[static_cast<std::size_t>(state - 1)];
    }
    return "unknown";
}

std::optional<int> ParseNmStateName(std::string_view text) {
    const std::string wanted = Squeeze(text);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (Squeeze(kNames[i]) == wanted) {
            return static_cast<int>(i) + 1;
        }
    }
    return std::nullopt;
}

}  // namespace kavrel::sim
