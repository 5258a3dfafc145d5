// The timeline's overview of large networks: each cell the most awake state of its column,
// a short wake-up not lost, a state held across columns up to the next change.
#include "sim/output/svg_timeline_overview.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kavrel::output {
namespace {

constexpr std::int64_t kColumnNs = 1'000'000;  // 1 ms columns, 10 of them

OverviewGeometry TenColumns() {
    OverviewGeometry g;
    g.columnNs = kColumnNs;
    g.endNs = 10 * kColumnNs;
    g.columns = 10;
    return g;
}

void Change(StateSegments& states, std::int64_t atNs, int from, int to) {
    states.Change(static_cast<std::uint32_t>(atNs / kColumnNs), atNs, from, to, kColumnNs);
}

std::string Row(const std::vector<std::uint8_t>& cells, std::size_t node) {
    std::string text;
    for (std::size_t c = 0; c < 10; ++c) {
        text += static_cast<char>('0' + cells[node * 10 + c]);
    }
    return text;
}

TEST(SvgTimelineOverview, EachColumnShowsTheMostAwakeStateOfItsNode) {
    StateSegments asleep;  // never changed
    StateSegments blip;    // awake for 50 us within column 2
    Change(blip, 2'100'000, 1, 5);
    Change(blip, 2'150'000, 5, 1);
    StateSegments awake;  // Repeat Message from 1.5 ms, Normal from 4.2 ms, Ready from 7 ms
    Change(awake, 1'500'000, 1, 5);
    Change(awake, 4'200'000, 5, 4);
    Change(awake, 7'000'000, 4, 3);
    const std::vector<OverviewNode> nodes = {{"A", &asleep}, {"B", &blip}, {"C", &awake}};
    const std::vector<std::uint8_t> cells = OverviewCells(nodes, TenColumns());
    EXPECT_EQ(Row(cells, 0), "1111111111");
    EXPECT_EQ(Row(cells, 1), "1151111111");
    // Column 4 holds Repeat Message until 4.2 ms; column 7 begins in Ready Sleep.
    EXPECT_EQ(Row(cells, 2), "1555544333");
}

TEST(SvgTimelineOverview, DrawsACountBandAndARowPerNodeWithItsName) {
    std::vector<StateSegments> states(40);
    std::vector<OverviewNode> nodes;
    for (std::size_t n = 0; n < states.size(); ++n) {
        if (n % 2 == 0) {
            Change(states[n], 5'000'000, 1, 5);
        }
        nodes.push_back({"N" + std::to_string(n), &states[n]});
    }
    std::ostringstream out;
    DrawOverview(nodes, TenColumns(), out);
    const std::string svg = out.str();
    EXPECT_NE(svg.find("data-node=\"N39\""), std::string::npos);
    // Half the nodes in Repeat Message from column 5 on: one rect of the band's run.
    EXPECT_NE(svg.find("<title>20 in repeat-message</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>40 in bus-sleep</title>"), std::string::npos);
}

}  // namespace
}  // namespace kavrel::output
