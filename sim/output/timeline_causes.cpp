/*
 * Merges a node's cause cells when the columns widen, keeping the earlier cell's text and target
 * and adding the counts.
 */
#include "sim/output/timeline_causes.h"

#include "sim/output/timeline_columns.h"

namespace kavrel::output {

void CauseCells::Widen(std::int64_t factor) {
    WidenCells(cells_, factor, [](CauseCell& into, const CauseCell& from) {
        into.count += from.count;
        into.lastNs = from.lastNs;
        into.ilSleep = into.ilSleep || from.ilSleep;
    });
}

}  // namespace kavrel::output
