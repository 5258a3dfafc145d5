// The timeline's form for large networks (from kOverviewNodes nodes on a bus): instead of
// a lane per node, one block per bus with a band that counts the bus's nodes in each NM
// state and a thin row per node below it, as the HTML report's and the live panel's
// overview draw it. A column holds the most awake state (the highest state number) its
// node was in during it, so a wake-up shorter than a column still shows. The report holds
// the detailed lanes.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/output/timeline_columns.h"

namespace kavrel::output {

inline constexpr std::size_t kOverviewNodes = 32;

struct OverviewGeometry {
    double plotX = 0;
    double top = 0;
    std::int64_t columnNs = 1;
    std::int64_t endNs = 1;
    std::uint32_t columns = 0;  // drawn one pixel wide each from plotX
};

struct OverviewNode {
    std::string name;
    const StateSegments* states = nullptr;
};

// The block's height for this many nodes: the band, a gap and the rows.
double OverviewHeight(std::size_t nodes);

// Each node's most awake state per column (node-major, columns each); 1 where a node
// never changed.
std::vector<std::uint8_t> OverviewCells(const std::vector<OverviewNode>& nodes,
                                        const OverviewGeometry& geometry);

void DrawOverview(const std::vector<OverviewNode>& nodes, const OverviewGeometry& geometry,
                  std::ostream& out);

}  // namespace kavrel::output
