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

// Faults, drawn only for runs with faults: a controller's state as the event log names it
// ("error-active", "error-passive", "bus-off"; anything else as error active), an error
// frame's mark and an injected fault's mark.
std::string_view ControllerStateColour(std::string_view state);
std::string_view ErrorFrameColour();
std::string_view FaultColour();

// The marks that explain a state change, in the report, the timeline and the panel: the
// thin line from a change to its cause, and the band of a node's interaction layer, active
// or idle (the timeline keeps a paler idle of its own under its denser lanes).
std::string_view CauseColour();
std::string_view IlActiveColour();
std::string_view IlIdleColour();
// ":root { --cause: #...; --il-active: ...; --il-idle: ...; }", for the panel's style.
std::string MarkCss();

}  // namespace kavrel::output
