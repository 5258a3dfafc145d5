#include "sim/output/svg_timeline_overview.h"

#include <algorithm>
#include <array>

#include "sim/core/nm_state_text.h"
#include "sim/output/nm_palette.h"
#include "sim/output/svg_text.h"

namespace kavrel::output {

namespace {

using svg_text::Num;
using svg_text::Xml;

constexpr double kBandHeight = 48;
constexpr double kGap = 4;

// As the pages draw it: no thinner than 2 and no thicker than 10, about 400 in all.
double RowHeight(std::size_t nodes) {
    const std::size_t per = nodes == 0 ? 10 : 400 / nodes;
    return static_cast<double>(std::clamp<std::size_t>(per, 2, 10));
}

std::uint32_t ColumnOf(std::int64_t t, const OverviewGeometry& g) {
    const std::int64_t c = std::max<std::int64_t>(t, 0) / std::max<std::int64_t>(g.columnNs, 1);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(c, g.columns - 1));
}

int HighestVisited(const StateSegment& segment) {
    int highest = std::max<int>(segment.firstState, segment.state);
    for (int s = 5; s > highest; --s) {
        if ((segment.visited & (1u << s)) != 0) {
            return s;
        }
    }
    return highest;
}

}  // namespace

double OverviewHeight(std::size_t nodes) {
    return kBandHeight + kGap + RowHeight(nodes) * static_cast<double>(nodes);
}

std::vector<std::uint8_t> OverviewCells(const std::vector<OverviewNode>& nodes,
                                        const OverviewGeometry& g) {
    std::vector<std::uint8_t> cells(nodes.size() * g.columns, 0);
    for (std::size_t n = 0; n < nodes.size() && g.columns > 0; ++n) {
        std::uint8_t* row = cells.data() + n * g.columns;
        const std::vector<StateSegment>& segments = nodes[n].states->Segments();
        for (std::size_t i = 0; i < segments.size() && segments[i].startNs < g.endNs; ++i) {
            // Changes within the segment's first column are merged into it (visited); from
            // the next column on it holds its last state, until the next segment begins.
            const std::uint32_t first = ColumnOf(segments[i].startNs, g);
            // A segment that ends on a column's edge does not reach into that column.
            const std::uint32_t last =
                i + 1 < segments.size() ? std::max(first, ColumnOf(segments[i + 1].startNs - 1, g))
                                        : g.columns - 1;
            row[first] =
                std::max(row[first], static_cast<std::uint8_t>(HighestVisited(segments[i])));
            for (std::uint32_t c = first + 1; c <= last; ++c) {
                row[c] = std::max(row[c], segments[i].state);
            }
        }
        // A node that never changed slept throughout.
        std::replace(row, row + g.columns, std::uint8_t{0}, std::uint8_t{1});
    }
    return cells;
}

void DrawOverview(const std::vector<OverviewNode>& nodes, const OverviewGeometry& g,
                  std::ostream& out) {
    const std::vector<std::uint8_t> cells = OverviewCells(nodes, g);
    const double rowHeight = RowHeight(nodes.size());
    const double rowsTop = g.top + kBandHeight + kGap;
    out << "<g class=\"overview\" data-nodes=\"" << nodes.size() << "\">\n";
    // The count band: per column the share of nodes in each state, stacked from the
    // bottom, most asleep first. Neighbouring columns with the same counts are one rect.
    std::vector<std::array<std::uint32_t, 6>> counts(g.columns);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        for (std::uint32_t c = 0; c < g.columns; ++c) {
            counts[c][std::min<std::uint8_t>(cells[n * g.columns + c], 5)]++;
        }
    }
    const double total = static_cast<double>(std::max<std::size_t>(nodes.size(), 1));
    for (std::uint32_t c = 0; c < g.columns;) {
        std::uint32_t end = c + 1;
        while (end < g.columns && counts[end] == counts[c]) {
            ++end;
        }
        double y = g.top + kBandHeight;
        for (int s = 1; s <= 5; ++s) {
            if (counts[c][static_cast<std::size_t>(s)] == 0) {
                continue;
            }
            const double h = kBandHeight * counts[c][static_cast<std::size_t>(s)] / total;
            y -= h;
            out << "<rect class=\"count\" x=\"" << Num(g.plotX + c) << "\" y=\"" << Num(y)
                << "\" width=\"" << (end - c) << "\" height=\"" << Num(h) << "\" fill=\""
                << NmStateColour(s) << "\"><title>" << counts[c][static_cast<std::size_t>(s)]
                << " in " << sim::NmStateName(s) << "</title></rect>\n";
        }
        c = end;
    }
    // A row per node: runs of one state as one rect.
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const std::uint8_t* row = cells.data() + n * g.columns;
        const double y = rowsTop + rowHeight * static_cast<double>(n);
        out << "<g class=\"overview-row\" data-node=\"" << Xml(nodes[n].name) << "\"><title>"
            << Xml(nodes[n].name) << "</title>";
        for (std::uint32_t c = 0; c < g.columns;) {
            std::uint32_t end = c + 1;
            while (end < g.columns && row[end] == row[c]) {
                ++end;
            }
            out << "<rect x=\"" << Num(g.plotX + c) << "\" y=\"" << Num(y) << "\" width=\""
                << (end - c) << "\" height=\"" << Num(rowHeight > 3 ? rowHeight - 1 : rowHeight)
                << "\" fill=\"" << NmStateColour(row[c]) << "\"/>";
            c = end;
        }
        out << "</g>\n";
    }
    out << "</g>\n";
}

}  // namespace kavrel::output
