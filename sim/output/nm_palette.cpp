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
// Error active is the usual state: pale, so that only the other two catch the eye.
constexpr std::string_view kErrorActive = "#dcedc8";
constexpr std::string_view kErrorPassive = "#fb8c00";
constexpr std::string_view kBusOff = "#b71c1c";
constexpr std::string_view kErrorFrame = "#e53935";
constexpr std::string_view kFault = "#4a148c";
constexpr std::string_view kCause = "#455a64";
constexpr std::string_view kIlActive = "#ef6c00";
constexpr std::string_view kIlIdle = "#b0bec5";

}  // namespace

std::string_view NmStateColour(int state) {
    return state >= 1 && state <= 5 ? kStateColours[static_cast<std::size_t>(state)]
                                    : kStateColours[0];
}

std::string_view OutcomeColour(std::string_view outcome) {
    return outcome == "passed" ? kPassed : outcome == "failed" ? kFailed : kSkipped;
}

std::string_view ControllerStateColour(std::string_view state) {
    return state == "bus-off" ? kBusOff : state == "error-passive" ? kErrorPassive : kErrorActive;
}

std::string_view ErrorFrameColour() {
    return kErrorFrame;
}

std::string_view FaultColour() {
    return kFault;
}

std::string_view CauseColour() {
    return kCause;
}

std::string_view IlActiveColour() {
    return kIlActive;
}

std::string_view IlIdleColour() {
    return kIlIdle;
}

std::string MarkCss() {
    return ":root {\n  --cause: " + std::string(kCause) +
           ";\n  --il-active: " + std::string(kIlActive) +
           ";\n  --il-idle: " + std::string(kIlIdle) + ";\n}\n";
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
