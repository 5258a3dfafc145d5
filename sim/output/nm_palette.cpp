#include "sim/output/nm_palette.h"

#include <array>

#include "sim/core/nm_state_text.h"

namespace kavrel::output {

namespace {

// Strong enough that a lane's state reads at a glance, with dark text on the light ones.
constexpr std::array<std::string_view, 6> kStateColours = {
    "#e4e7eb",  // unknown
    "#9aa5b1",  // bus-sleep
    "#f0b429",  // prepare-bus-sleep
    "#8bc34a",  // ready-sleep
    "#2e7d32",  // normal-operation
    "#1e88e5",  // repeat-message
};
constexpr std::string_view kPassed = "#2e7d32";
constexpr std::string_view kFailed = "#c62828";
constexpr std::string_view kSkipped = "#757575";

}  // namespace

std::string_view NmStateColour(int state) {
    return state >= 1 && state <= 5 ? kStateColours[static_cast<std::size_t>(state)]
                                    : kStateColours[0];
}

std::string_view OutcomeColour(std::string_view outcome) {
    return outcome == "passed" ? kPassed : outcome == "failed" ? kFailed : kSkipped;
}

std::string PaletteCss() {
    std::string css = ":root {\n";
    for (int state = 1; state <= 5; ++state) {
        css += "  --" + std::string(sim::NmStateName(state)) + ": " +
               std::string(NmStateColour(state)) + ";\n";
    }
    css += "  --passed: " + std::string(kPassed) + ";\n";
    css += "  --failed: " + std::string(kFailed) + ";\n";
    css += "  --skipped: " + std::string(kSkipped) + ";\n";
    css += "}\n";
    return css;
}

}  // namespace kavrel::output
