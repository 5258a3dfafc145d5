#include "sim/panel/panel_state_history.h"

#include <algorithm>

namespace kavrel::panel {

void PanelStateHistory::Reset(const std::vector<int>& nodeBus, std::size_t buses) {
    const std::size_t nodes = nodeBus.size();
    nodes_ = nodes;
    nodeBus_ = nodeBus;
    nodeAwake_.assign(nodes, Awake{});
    busAwake_.assign(buses, Awake{});
    busNodesAwake_.assign(buses, 0);
    widthNs_ = kFirstWidthNs;
    cells_.assign(nodes * kColumns, 0);
    current_.assign(nodes, 1);
    reached_ = 0;
    for (std::size_t n = 0; n < nodes; ++n) {
        cells_[n * kColumns] = 1;
    }
}

void PanelStateHistory::Widen() {
    for (std::size_t n = 0; n < nodes_; ++n) {
        std::uint8_t* row = cells_.data() + n * kColumns;
        for (std::size_t c = 0; c < kColumns / 2; ++c) {
            row[c] = std::max(row[2 * c], row[2 * c + 1]);
        }
        std::fill(row + kColumns / 2, row + kColumns, std::uint8_t{0});
    }
    widthNs_ *= 2;
    reached_ /= 2;
}

std::size_t PanelStateHistory::ColumnOf(std::int64_t atNs) {
    atNs = std::max<std::int64_t>(atNs, 0);
    while (static_cast<std::uint64_t>(atNs / widthNs_) >= kColumns) {
        Widen();
    }
    return static_cast<std::size_t>(atNs / widthNs_);
}

void PanelStateHistory::Advance(std::int64_t atNs) {
    const std::size_t to = ColumnOf(atNs);
    for (std::size_t c = reached_; c <= to; ++c) {
        for (std::size_t n = 0; n < nodes_; ++n) {
            std::uint8_t& cell = cells_[n * kColumns + c];
            cell = std::max(cell, current_[n]);
        }
    }
    reached_ = std::max(reached_, to);
}

void PanelStateHistory::Change(std::int64_t atNs, std::size_t node, int state) {
    if (node >= nodes_ || state < 0 || state > 9) {
        return;
    }
    Advance(atNs);
    const bool wasAwake = current_[node] != 1;
    const bool isAwake = state != 1;
    Track(nodeAwake_[node], wasAwake, isAwake, atNs);
    const int bus = nodeBus_[node];
    if (wasAwake != isAwake && bus >= 0 && static_cast<std::size_t>(bus) < busAwake_.size()) {
        std::size_t& count = busNodesAwake_[static_cast<std::size_t>(bus)];
        const bool busWasAwake = count > 0;
        count = isAwake ? count + 1 : count - 1;
        Track(busAwake_[static_cast<std::size_t>(bus)], busWasAwake, count > 0, atNs);
    }
    current_[node] = static_cast<std::uint8_t>(state);
    std::uint8_t& cell = cells_[node * kColumns + ColumnOf(atNs)];
    cell = std::max(cell, current_[node]);
}

void PanelStateHistory::Track(Awake& awake, bool wasAwake, bool isAwake, std::int64_t atNs) {
    if (!wasAwake && isAwake) {
        awake.since = atNs;
        if (atNs > 0) {
            awake.wakeUps++;
        }
    } else if (wasAwake && !isAwake && awake.since >= 0) {
        const std::int64_t period = atNs - awake.since;
        awake.awakeNs += period;
        awake.longestNs = std::max(awake.longestNs, period);
        awake.since = -1;
    }
}

std::string PanelStateHistory::Digits(std::size_t node) const {
    std::string digits;
    if (node >= nodes_) {
        return digits;
    }
    digits.reserve(reached_ + 1);
    for (std::size_t c = 0; c <= reached_; ++c) {
        digits += static_cast<char>('0' + cells_[node * kColumns + c]);
    }
    return digits;
}

}  // namespace kavrel::panel
