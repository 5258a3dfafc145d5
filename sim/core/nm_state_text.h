// Names of the reported NM states, as scenarios write them and traces show them.
#pragma once

#include <optional>
#include <string_view>

namespace kavrel::sim {

// "bus-sleep", "prepare-bus-sleep", "ready-sleep", "normal-operation", "repeat-message"
// for 1 to 5; "unknown" for any other number.
std::string_view NmStateName(int state);

// The state number of a name, ignoring case and the separators '-', '_' and ' ', so
// "RepeatMessage", "repeat_message" and "Repeat Message" all give 5. Empty when unknown.
std::optional<int> ParseNmStateName(std::string_view text);

}  // namespace kavrel::sim
