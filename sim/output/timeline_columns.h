// What the timeline keeps of a run, binned into a fixed number of time columns (one per
// pixel of the plot) as the events arrive. Every store holds at most one cell per column
// and merges what falls into the same column, so memory follows the width of the picture,
// not the length of the run. Events arrive in time order, so a store only ever touches its
// last cell.
//
// The columns cover [0, kTimelineColumns * ColumnNs()); ColumnNs comes from the run's
// planned end. An event beyond the last column (a run that goes on past its planned end,
// or one without a planned end) widens every column by a power of two, and the stores
// merge their cells pairwise to follow.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kavrel::output {

inline constexpr int kTimelineColumns = 940;

// Cells with a column each, in time order: after the columns widen, neighbours that now
// share a column become one.
template <typename Cell, typename Merge>
void WidenCells(std::vector<Cell>& cells, std::int64_t factor, Merge merge) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i].column = static_cast<std::uint32_t>(cells[i].column / factor);
        if (kept > 0 && cells[kept - 1].column == cells[i].column) {
            merge(cells[kept - 1], cells[i]);
        } else {
            if (kept != i) {
                cells[kept] = std::move(cells[i]);
            }
            ++kept;
        }
    }
    cells.resize(kept);
}

// How long a frame holds the bus when its reporter does not say: its bits without stuffing
// (interframe space included) at bitRate (500 kbit/s when 0).
std::int64_t NominalFrameNs(bool extended, std::uint8_t dlc, std::uint32_t bitRate);

class TimeColumns {
  public:
    // Columns that cover [0, plannedEndNs]; a run with no planned end starts at 1 s.
    void Reset(std::int64_t plannedEndNs);
    std::int64_t ColumnNs() const { return columnNs_; }
    // The column of a time within range; negative times fall into column 0.
    std::uint32_t Column(std::int64_t timeNs) const;
    // The power of two by which the columns must widen so that timeNs falls into one; 1
    // when it already does.
    std::int64_t WideningFor(std::int64_t timeNs) const;
    void Widen(std::int64_t factor);

  private:
    std::int64_t columnNs_ = 1;
};

// Frames of one sender (or from outside, on one bus). A cell keeps the count and the first
// frame of its column in full, so that a column with one frame can be drawn as a tick
// that tells everything about it.
struct FrameCell {
    std::int64_t firstNs = 0;
    std::int64_t lastNs = 0;
    std::uint32_t column = 0;
    std::uint32_t count = 0;
    std::uint32_t id = 0;
    bool extended = false;
    bool nmPdu = false;
    std::uint8_t dlc = 0;
    std::array<std::uint8_t, 8> data{};
};

class FrameCells {
  public:
    void Add(std::uint32_t column, std::int64_t timeNs, std::uint32_t id, bool extended, bool nmPdu,
             std::uint8_t dlc, const std::uint8_t* data);
    void Widen(std::int64_t factor);
    const std::vector<FrameCell>& Cells() const { return cells_; }

  private:
    std::vector<FrameCell> cells_;
};

// Point events of one kind (script calls of a node, test-control requests, ...): count,
// time span and the text of the first event per column.
struct MarkerCell {
    std::int64_t firstNs = 0;
    std::int64_t lastNs = 0;
    std::uint32_t column = 0;
    std::uint32_t count = 0;
    std::string first;
};

class MarkerCells {
  public:
    // describe() gives the event's text; it is called only for the first event of a column,
    // so that events merged into a cell cost no text.
    template <typename Describe>
    void Add(std::uint32_t column, std::int64_t timeNs, Describe&& describe) {
        if (!cells_.empty() && cells_.back().column == column) {
            ++cells_.back().count;
            cells_.back().lastNs = timeNs;
            return;
        }
        cells_.push_back(MarkerCell{timeNs, timeNs, column, 1, describe()});
    }
    void Widen(std::int64_t factor);
    const std::vector<MarkerCell>& Cells() const { return cells_; }
    bool Empty() const { return cells_.empty(); }

  private:
    std::vector<MarkerCell> cells_;
};

// The NM states of one node as segments. State changes that fall into the column where
// the last segment began are merged into it: the segment then ends in the latest state and
// remembers which states it passed through, so a state too short to draw still shows.
struct StateSegment {
    std::int64_t startNs = 0;
    std::int64_t lastChangeNs = 0;
    std::uint32_t changes = 0;    // state changes merged into the segment after its start
    std::uint8_t firstState = 0;  // the state the segment begins in
    std::uint8_t state = 0;       // the state the segment ends in
    std::uint8_t visited = 0;     // bit n: state n held within the segment's first column
};

class StateSegments {
  public:
    // A change at timeNs (in column) from one state to another.
    void Change(std::uint32_t column, std::int64_t timeNs, int from, int to, std::int64_t columnNs);
    void Widen(std::int64_t columnNs);
    const std::vector<StateSegment>& Segments() const { return segments_; }
    static bool Mixed(const StateSegment& segment);

  private:
    void Append(std::int64_t timeNs, int state);
    void MergeIntoLast(std::int64_t timeNs, int state);
    std::vector<StateSegment> segments_;
};

// Nanoseconds a bus was busy, per column, for its load plot. Dense: a bus is busy in most
// columns of a run that has traffic at all.
class BusyColumns {
  public:
    BusyColumns() : busy_(kTimelineColumns, 0) {}
    // The bus was busy from startNs to endNs; the time is shared among the columns it spans.
    void Add(const TimeColumns& columns, std::int64_t startNs, std::int64_t endNs);
    void Widen(std::int64_t factor);
    const std::vector<std::int64_t>& Busy() const { return busy_; }

  private:
    std::vector<std::int64_t> busy_;
};

}  // namespace kavrel::output
