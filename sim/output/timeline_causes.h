// The causes of one node's state changes, binned by the timeline's columns like its other
// marks: per column the first change's cause in full (its text and where the cause sits in
// the picture) and how many changes the column holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrel::output {

// Where a cause is drawn: another node's lane (the sender of a frame, the node whose
// script called), a bus's lane (a frame from outside), the test-control row, or nowhere
// but on the node's own lane (a timer, the start, its own script call).
struct CauseTarget {
    enum class Kind { OwnLane, Node, Bus, TestControl };
    Kind kind = Kind::OwnLane;
    int index = 0;  // node or bus
};

struct CauseCell {
    std::int64_t firstNs = 0;
    std::int64_t lastNs = 0;
    std::uint32_t column = 0;
    std::uint32_t count = 0;
    std::string text;  // the first change's cause
    CauseTarget target;
    bool ilSleep = false;  // a release by the interaction layer's sleep time
};

class CauseCells {
  public:
    // describe() gives the cause's text; called only for the first change of a column.
    template <typename Describe>
    void Add(std::uint32_t column, std::int64_t timeNs, CauseTarget target, bool ilSleep,
             Describe&& describe) {
        if (!cells_.empty() && cells_.back().column == column) {
            ++cells_.back().count;
            cells_.back().lastNs = timeNs;
            cells_.back().ilSleep = cells_.back().ilSleep || ilSleep;
            return;
        }
        cells_.push_back(CauseCell{timeNs, timeNs, column, 1, describe(), target, ilSleep});
    }
    void Widen(std::int64_t factor);
    const std::vector<CauseCell>& Cells() const { return cells_; }

  private:
    std::vector<CauseCell> cells_;
};

}  // namespace kavrel::output
