/*
 * Maps event times to columns of equal width and keeps per-column summaries of frames, markers,
 * states and busy time. Before an event past the last column is added, the caller asks WideningFor
 * for a factor, widens the TimeColumns and then passes the change on to the stores. Cell stores
 * and busy times take that factor, while StateSegments takes the new column width, because its
 * segments hold times and no column index.
 */
#include "sim/output/timeline_columns.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kavrel::output {

namespace {

constexpr std::int64_t kSecond = 1000000000;

std::uint8_t StateBit(int state) {
    // A number outside 0 to 7 has no bit in the 8-bit mask, so it leaves visited unchanged.
    return state >= 0 && state < 8 ? static_cast<std::uint8_t>(1u << state) : 0;
}

}  // namespace

std::int64_t NominalFrameNs(bool extended, std::uint8_t dlc, std::uint32_t bitRate) {
    // A standard frame with 8 data bytes has 47 + 64 = 111 bits, which at 500000 bit/s last 222000
    // ns. Lengths above 8 count as 8.
    const std::int64_t bits =
        (extended ? 67 : 47) + 8 * std::int64_t{std::min<std::uint8_t>(dlc, 8)};
    return bits * kSecond / (bitRate == 0 ? 500000 : bitRate);
}

void TimeColumns::Reset(std::int64_t plannedEndNs) {
    const std::int64_t span = plannedEndNs > 0 ? plannedEndNs : kSecond;
    // For 1 s this gives 1000000000 / 940 + 1 = 1063830 ns. Adding 1 also keeps the width above
    // zero, which the divisions by columnNs_ rely on.
    columnNs_ = span / kTimelineColumns + 1;  // the planned end itself falls into the last
}

std::uint32_t TimeColumns::Column(std::int64_t timeNs) const {
    return timeNs <= 0 ? 0 : static_cast<std::uint32_t>(timeNs / columnNs_);
}

std::int64_t TimeColumns::WideningFor(std::int64_t timeNs) const {
    // With columns of 1063830 ns, a time of 5 s has index 4699; halving gives 2349, 1174 and then
    // 587, so the factor is 8.
    std::int64_t factor = 1;
    // Compared by division: the product of column width and count may not fit.
    while (timeNs > 0 && timeNs / columnNs_ / factor >= kTimelineColumns) {
        factor *= 2;
    }
    return factor;
}

void TimeColumns::Widen(std::int64_t factor) {
    columnNs_ *= factor;
}

void FrameCells::Add(std::uint32_t column, std::int64_t timeNs, std::uint32_t id, bool extended,
                     bool nmPdu, std::uint8_t dlc, const std::uint8_t* data) {
    if (!cells_.empty() && cells_.back().column == column) {
        ++cells_.back().count;
        cells_.back().lastNs = timeNs;
        return;
    }
    FrameCell cell;
    cell.firstNs = cell.lastNs = timeNs;
    cell.column = column;
    cell.count = 1;
    cell.id = id;
    cell.extended = extended;
    cell.nmPdu = nmPdu;
    cell.dlc = std::min<std::uint8_t>(dlc, 8);
    // Bytes past dlc stay zero; with null data all of them do, though dlc keeps its value.
    if (data != nullptr && cell.dlc > 0) {
        std::memcpy(cell.data.data(), data, cell.dlc);
    }
    cells_.push_back(cell);
}

void FrameCells::Widen(std::int64_t factor) {
    WidenCells(cells_, factor, [](FrameCell& into, const FrameCell& from) {
        into.count += from.count;
        into.lastNs = from.lastNs;
    });
}

void MarkerCells::Widen(std::int64_t factor) {
    WidenCells(cells_, factor, [](MarkerCell& into, const MarkerCell& from) {
        into.count += from.count;
        into.lastNs = from.lastNs;
    });
}

void StateSegments::Append(std::int64_t timeNs, int state) {
    // After a mixed segment, even an unchanged state opens a new one, so the mix does not extend
    // over the quiet time that follows.
    if (!segments_.empty() && segments_.back().state == state && !Mixed(segments_.back())) {
        return;  // no change at all
    }
    StateSegment segment;
    segment.startNs = segment.lastChangeNs = timeNs;
    segment.state = segment.firstState = static_cast<std::uint8_t>(state);
    segment.visited = StateBit(state);
    segments_.push_back(segment);
}

void StateSegments::MergeIntoLast(std::int64_t timeNs, int state) {
    StateSegment& last = segments_.back();
    last.state = static_cast<std::uint8_t>(state);
    last.visited |= StateBit(state);
    last.lastChangeNs = timeNs;
    ++last.changes;
}

void StateSegments::Change(std::uint32_t column, std::int64_t timeNs, int from, int to,
                           std::int64_t columnNs) {
    // The first change also fixes what held before it, so segments begin at time 0.
    if (segments_.empty()) {
        if (timeNs <= 0) {
            Append(0, to);  // the state the node starts in
            return;
        }
        Append(0, from);
    }
    if (static_cast<std::uint64_t>(segments_.back().startNs / columnNs) == column) {
        MergeIntoLast(timeNs, to);
    } else {
        Append(timeNs, to);
    }
}

void StateSegments::Widen(std::int64_t columnNs) {
    std::vector<StateSegment> merged;
    for (const StateSegment& segment : segments_) {
        if (!merged.empty() && merged.back().startNs / columnNs == segment.startNs / columnNs) {
            StateSegment& last = merged.back();
            last.state = segment.state;
            last.visited |= segment.visited;
            last.lastChangeNs = segment.lastChangeNs;
            // The absorbed segment's own start was a change too, hence the extra 1: changes of 1
            // and 2 merge to 4.
            last.changes += segment.changes + 1;
        } else {
            merged.push_back(segment);
        }
    }
    segments_ = std::move(merged);
}

bool StateSegments::Mixed(const StateSegment& segment) {
    return segment.changes > 0 && std::popcount(segment.visited) > 1;
}

void BusyColumns::Add(const TimeColumns& columns, std::int64_t startNs, std::int64_t endNs) {
    startNs = std::max<std::int64_t>(startNs, 0);
    if (endNs <= startNs) {
        return;
    }
    const std::int64_t width = columns.ColumnNs();
    // With columns 100 ns wide, 250 to 420 adds 50 to column 2, 100 to column 3 and 20 to column
    // 4.
    for (std::uint32_t c = columns.Column(startNs); startNs < endNs; ++c) {
        const std::int64_t next = static_cast<std::int64_t>(c) + 1;
        // Where the product would overflow, the column is taken as endless, and the loop ends
        // there.
        const std::int64_t columnEnd = width > INT64_MAX / next ? INT64_MAX : next * width;
        const std::int64_t to = std::min(endNs, columnEnd);
        if (c < busy_.size()) {
            busy_[c] += to - startNs;
        }
        startNs = to;
    }
}

void BusyColumns::Widen(std::int64_t factor) {
    std::vector<std::int64_t> merged(busy_.size(), 0);
    for (std::size_t i = 0; i < busy_.size(); ++i) {
        // With factor 2, columns 6 and 7 add up in column 3, and the upper half is left at zero
        // for later times.
        merged[i / static_cast<std::size_t>(factor)] += busy_[i];
    }
    busy_ = std::move(merged);
}

}  // namespace kavrel::output
