// The activity of one node's interaction layer for the timeline, binned by its columns: per
// column the activity after the column's last change, and when that change was. A change
// back and forth within one column shows as the activity it ended in.
#pragma once

#include <cstdint>
#include <vector>

namespace kavrel::output {

struct IlActivityCell {
    std::int64_t lastNs = 0;  // the column's last change
    std::uint32_t column = 0;
    std::uint32_t count = 0;  // changes within the column
    bool active = false;      // from lastNs on
};

class IlActivityCells {
  public:
    void Add(std::uint32_t column, std::int64_t timeNs, bool active);
    void Widen(std::int64_t factor);
    const std::vector<IlActivityCell>& Cells() const { return cells_; }

  private:
    std::vector<IlActivityCell> cells_;
};

}  // namespace kavrel::output
