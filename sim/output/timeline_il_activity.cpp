/*
 * Keeps one cell per column with the latest activity and a count of the reports, appending or
 * updating only the last cell.
 */
#include "sim/output/timeline_il_activity.h"

#include "sim/output/timeline_columns.h"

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
    // The later cell's time and activity win, since from follows into in time.
    WidenCells(cells_, factor, [](IlActivityCell& into, const IlActivityCell& from) {
        into.count += from.count;
        into.lastNs = from.lastNs;
        into.active = from.active;
    });
}

}  // namespace kavrel::output
