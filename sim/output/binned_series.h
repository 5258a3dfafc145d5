// Events of one kind over time in a fixed budget of buckets, for outputs that must show a
// run of any length. Buckets are half-open time spans of one width, a power of two of
// nanoseconds; only buckets that hold an event are stored. When an event would make more
// buckets than the budget, the width doubles and neighbouring buckets merge, as often as
// needed, so memory stays bounded however long the run is while a short run keeps one
// bucket per event. Each bucket keeps its event count, the sum of the values added and
// the first event's time, tag and bytes (its representative).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kavrel::output {

class BinnedSeries {
  public:
    struct Bucket {
        std::int64_t firstNs = 0;  // time of the first event in the bucket
        std::uint64_t count = 0;
        std::uint64_t sum = 0;
        std::uint32_t tag = 0;  // of the first event (a frame's identifier, say)
        std::uint8_t dlc = 0;   // bytes of the first event
        std::array<std::uint8_t, 8> data{};
    };

    // budget: the most buckets kept (at least 2); widthNs: the starting width, a power of two.
    explicit BinnedSeries(std::size_t budget, std::int64_t widthNs = 1024);

    // Events come in time order; an earlier time than the last bucket's is counted there,
    // and a negative time as 0. data holds dlc bytes (at most 8 are kept).
    void Add(std::int64_t timeNs, std::uint64_t value = 0, const std::uint8_t* data = nullptr,
             std::uint8_t dlc = 0, std::uint32_t tag = 0);

    std::int64_t WidthNs() const { return widthNs_; }
    const std::vector<Bucket>& Buckets() const { return buckets_; }
    std::uint64_t TotalCount() const { return total_; }

  private:
    void Coarsen();

    std::size_t budget_;
    std::int64_t widthNs_;
    std::vector<Bucket> buckets_;
    std::uint64_t total_ = 0;
};

}  // namespace kavrel::output
