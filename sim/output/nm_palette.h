// One set of colours for every picture of a run: the NM states and the outcomes of
// expectations as timeline.svg draws them, and as the HTML report and the live panel take
// them (CSS custom properties, --bus-sleep ... --skipped), so that a state looks the same
// wherever it is shown.
#pragma once

#include <string>
#include <string_view>

namespace kavrel::output {

// The colour of a reported NM state (1 bus-sleep ... 5 repeat-message); of "unknown" for
// any other number.
std::string_view NmStateColour(int state);
// "passed", "failed", anything else (skipped).
std::string_view OutcomeColour(std::string_view outcome);
// ":root { --bus-sleep: #...; ... }" with a line per colour, for a page's style.
std::string PaletteCss();

}  // namespace kavrel::output
