// Every node's NM state over the whole run, binned for the panel's overview: a fixed number
// of columns per node, each holding the most awake state (the highest state number) the
// node was in during it. When time passes the last column, neighbours merge pairwise and
// the columns get twice as wide, so an eight-hour run costs what a minute does:
// nodes * kColumns bytes. The page keeps the same history from the messages that follow
// (sim/output/report/state_overview.js, History), so both must bin alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavrel::panel {

class PanelStateHistory {
  public:
    static constexpr std::size_t kColumns = 512;
    static constexpr std::int64_t kFirstWidthNs = 100'000'000;

    // Time awake (any state but Bus-Sleep) so far, whole, not binned.
    struct Awake {
        std::uint64_t wakeUps = 0;
        std::int64_t awakeNs = 0;  // of the periods that have ended
        std::int64_t longestNs = 0;
        std::int64_t since = -1;  // the start of the period going on, -1 asleep
    };

    // Every node starts asleep (state 1), as the run begins. nodeBus: each node's bus.
    void Reset(const std::vector<int>& nodeBus, std::size_t buses);
    // Time has reached atNs: the columns up to it hold each node's current state.
    void Advance(std::int64_t atNs);
    void Change(std::int64_t atNs, std::size_t node, int state);

    std::int64_t WidthNs() const { return widthNs_; }
    // The node's columns so far (up to the one time has reached) as digits, "1114455".
    std::string Digits(std::size_t node) const;
    const std::vector<Awake>& NodesAwake() const { return nodeAwake_; }
    // A bus is awake while one of its nodes is; it wakes up when one leaves Bus-Sleep
    // while all slept.
    const std::vector<Awake>& BusesAwake() const { return busAwake_; }

  private:
    std::size_t ColumnOf(std::int64_t atNs);
    void Widen();
    std::size_t nodes_ = 0;
    std::int64_t widthNs_ = kFirstWidthNs;
    std::vector<std::uint8_t> cells_;  // node-major, kColumns each
    std::vector<std::uint8_t> current_;
    std::size_t reached_ = 0;  // columns [0, reached_] hold the current states
    static void Track(Awake& awake, bool wasAwake, bool isAwake, std::int64_t atNs);
    std::vector<int> nodeBus_;
    std::vector<Awake> nodeAwake_;
    std::vector<Awake> busAwake_;
    std::vector<std::size_t> busNodesAwake_;
};

}  // namespace kavrel::panel
