// The cause of a state change as the outputs show it: a short kind name for the event log
// and a sentence for the reports' hover texts, the same in every output.
#pragma once

#include <string>
#include <string_view>

#include "sim/output/trace_listener.h"

namespace kavrel::output {

// "script", "testControl", "frame", "timer", "start", "il"; empty for an unknown cause.
std::string_view StateCauseKindText(StateCause::Kind kind);

// One line: "Nm_NetworkRelease called by B in reply to Nm_NetworkStartInd",
// "NM PDU 0x502 from B on body (repeat-message bit 1)", "NM timeout expired", ...; empty
// for an unknown cause. run names the nodes and buses.
std::string StateCauseText(const StateCause& cause, int node, const RunInfo& run);

// The node whose lane the cause is drawn on, when it is another node's or the node's own
// event (a script call, a frame a node sent); kNoNode when it has no lane.
int StateCauseLane(const StateCause& cause, int node);

// Where the pictures of a run draw the line from a change to its cause: another node's
// lane (its index: the sender of a PDU, the node whose script called), a bus's row (-2 -
// bus: a frame from outside; a test-control request, on the node's bus) or a short stem on
// the node's own lane (-1: a timer, the start, its own call or PDU).
int StateCauseTarget(const StateCause& cause, int node, const RunInfo& run);

}  // namespace kavrel::output
