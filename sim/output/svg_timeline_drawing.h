// Draws the timeline's SVG from what the writer kept (see svg_timeline_writer.h for the
// picture and timeline_columns.h for the binning).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/output/timeline_causes.h"
#include "sim/output/timeline_columns.h"
#include "sim/output/timeline_faults.h"
#include "sim/output/timeline_il_activity.h"
#include "sim/output/trace_listener.h"

namespace kavrel::output {

struct TimelineExpectation {
    std::string description;
    std::string outcome;  // "passed", "failed" or "skipped"
    std::string detail;
    int line = 0;
    std::int64_t atNs = -1;  // -1: no particular time
    std::int64_t toNs = -1;
};

struct TimelinePicture {
    struct Node {
        const StateSegments* states;
        const FrameCells* pdus;
        const MarkerCells* scriptCalls;
        const MarkerCells* callbacks;
        const MarkerCells* ilCalls;
        std::uint64_t pduCount;
        const CauseCells* causes = nullptr;
        const IlActivityCells* ilActivity = nullptr;  // null or empty: no interaction layer
        const MarkerCells* messageLines = nullptr;    // the node's message-window lines
        const MarkerCells* errorLines = nullptr;
    };
    struct Bus {
        const FrameCells* outside;
        const BusyColumns* busy;
        std::uint64_t outsideCount;
    };
    const RunInfo* run = nullptr;
    std::int64_t endNs = 1;
    std::int64_t columnNs = 1;
    std::vector<Node> nodes;  // as RunInfo::nodes
    std::vector<Bus> buses;   // as RunInfo::buses
    const MarkerCells* testControl = nullptr;
    const std::vector<TimelineExpectation>* expectations = nullptr;
    const TimelineFaults* faults = nullptr;  // drawn when enabled (a run with faults)
};

void DrawTimeline(const TimelinePicture& picture, std::ostream& out);

}  // namespace kavrel::output
