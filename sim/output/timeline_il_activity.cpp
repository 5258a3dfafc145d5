#include "sim/output/timeline_il_activity.h"

namespace kavrel::output {

void IlActivityCells::Add(std::uint32_t column, std::int64_t timeNs, bool active) {
    if (!cells_.empty() && cells_.back().column == column) {
        IlActivityCell& last = cells_.back();
        ++last.count;
        last.lastNs = timeNs;
        last.active = active;
        return;
    }
    cells_.push_back(IlActivityCell{timeNs, column, 1, active});
}

void IlActivityCells::Widen(std::int64_t factor) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        cells_[i].column = static_cast<std::uint32_t>(cells_[i].column / factor);
        if (kept > 0 && cells_[kept - 1].column == cells_[i].column) {
            cells_[kept - 1].count += cells_[i].count;
            cells_[kept - 1].lastNs = cells_[i].lastNs;
            cells_[kept - 1].active = cells_[i].active;
        } else {
            cells_[kept++] = cells_[i];
        }
    }
    cells_.resize(kept);
}

}  // namespace kavrel::output
