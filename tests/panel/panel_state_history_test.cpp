// The panel's binned history of states: fixed size however long the run, a short wake-up
// still shows after the columns have widened, and the time awake per node and bus.
#include "sim/panel/panel_state_history.h"

#include <gtest/gtest.h>

namespace kavrel::panel {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(PanelStateHistory, EightHoursKeepTheColumnsAndAShortWakeUpStillShows) {
    PanelStateHistory history;
    history.Reset({0, 0}, 1);
    // Node 1 is awake for 50 ms in the first minute; node 0 sleeps throughout.
    history.Change(10 * kSecond, 1, 5);
    history.Change(10 * kSecond + 50'000'000, 1, 1);
    history.Advance(8 * 3600 * kSecond);
    const std::string asleep = history.Digits(0);
    const std::string woken = history.Digits(1);
    ASSERT_LE(woken.size(), PanelStateHistory::kColumns);
    EXPECT_GT(woken.size(), PanelStateHistory::kColumns / 2);  // the columns are in use
    EXPECT_EQ(asleep, std::string(asleep.size(), '1'));
    // Eight hours in 512 columns of doubled 100 ms: each about a minute wide.
    EXPECT_EQ(history.WidthNs(), PanelStateHistory::kFirstWidthNs << 10);
    EXPECT_EQ(woken[0], '5');  // the most awake state of the column, however short
    EXPECT_EQ(woken.substr(1), std::string(woken.size() - 1, '1'));
}

TEST(PanelStateHistory, CountsWakeUpsAndTimeAwakePerNodeAndBus) {
    PanelStateHistory history;
    history.Reset({0, 0, 1}, 2);
    // Bus 0: node 0 awake 1 s to 5 s, node 1 awake 3 s to 9 s, overlapping: one wake-up of
    // the bus, awake 8 s. Node 0 wakes again 20 s to 21 s.
    history.Change(1 * kSecond, 0, 5);
    history.Change(3 * kSecond, 1, 5);
    history.Change(4 * kSecond, 0, 2);  // Prepare Bus-Sleep still counts as awake
    history.Change(5 * kSecond, 0, 1);
    history.Change(9 * kSecond, 1, 1);
    history.Change(20 * kSecond, 0, 4);
    history.Change(21 * kSecond, 0, 1);
    const auto& nodes = history.NodesAwake();
    EXPECT_EQ(nodes[0].wakeUps, 2u);
    EXPECT_EQ(nodes[0].awakeNs, 5 * kSecond);
    EXPECT_EQ(nodes[0].longestNs, 4 * kSecond);
    EXPECT_EQ(nodes[1].awakeNs, 6 * kSecond);
    EXPECT_EQ(nodes[2].wakeUps, 0u);
    const auto& buses = history.BusesAwake();
    EXPECT_EQ(buses[0].wakeUps, 2u);
    EXPECT_EQ(buses[0].awakeNs, 9 * kSecond);
    EXPECT_EQ(buses[0].longestNs, 8 * kSecond);
    EXPECT_EQ(buses[0].since, -1);
    EXPECT_EQ(buses[1].wakeUps, 0u);
}

}  // namespace
}  // namespace kavrel::panel
