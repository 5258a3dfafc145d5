#include "sim/output/timeline_causes.h"

namespace kavrel::output {

void CauseCells::Widen(std::int64_t factor) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        cells_[i].column = static_cast<std::uint32_t>(cells_[i].column / factor);
        if (kept > 0 && cells_[kept - 1].column == cells_[i].column) {
            cells_[kept - 1].count += cells_[i].count;
            cells_[kept - 1].lastNs = cells_[i].lastNs;
            cells_[kept - 1].ilSleep = cells_[kept - 1].ilSleep || cells_[i].ilSleep;
        } else {
            if (kept != i) {
                cells_[kept] = std::move(cells_[i]);
            }
            ++kept;
        }
    }
    cells_.resize(kept);
}

}  // namespace kavrel::output
