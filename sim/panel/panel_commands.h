// The commands the panel's page sends, one JSON object each, read into what the run is
// asked to do. The arguments of a script call follow the scenario's rules for the same
// function, so that every call the panel makes can be written back as a scenario action.
//   {"op": "call", "node": 2, "function": "Nm_SetUserData", "args": [[16, 32], 2]}
//   {"op": "inject", "bus": 0, "id": 1281, "extended": false, "data": "0110"}
//   {"op": "test-control", "do": "request", "bus": "body", "node": null}
//   {"op": "speed", "factor": 0.5}   (0: as fast as possible)
//   {"op": "pause"} {"op": "resume"} {"op": "stop"} {"op": "save"}
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sim/core/can_frame.h"
#include "sim/scenario/scenario.h"

namespace kavrel::panel {

struct CallCommand {
    int node = 0;
    scenario::ScriptCall call;
};
struct InjectCommand {
    int bus = 0;
    sim::CanFrame frame;
};
struct TestControlCommand {
    scenario::TestControlRequest request;  // at unset
};
struct SpeedCommand {
    double factor = 1.0;
};
struct PauseCommand {
    bool pause = true;
};
struct StopCommand {};
struct SaveCommand {};

using PanelCommand = std::variant<CallCommand, InjectCommand, TestControlCommand, SpeedCommand,
                                  PauseCommand, StopCommand, SaveCommand>;

// The slowest and fastest paced speeds (0, as fast as possible, besides).
inline constexpr double kSlowestSpeed = 0.01;
inline constexpr double kFastestSpeed = 1000;

// The command, or nullopt with why set ("Nm_SetUserData takes 1 or 2 arguments").
// Node and bus numbers are checked by the run (they are only known to be numbers here).
std::optional<PanelCommand> ParseCommand(std::string_view text, std::string& why);

}  // namespace kavrel::panel
