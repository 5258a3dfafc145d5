// How late a live run ran its events. For each event: the wall time at which it began
// minus the wall time at which it was due. The samples go into a histogram of fixed size
// (exact below 128 ns, then 64 buckets per power of two, so a figure is at most 1/64 too
// high), so that a run of any length costs the same memory; the maximum is exact.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavrel::live {

struct LatenessFigures {
    std::uint64_t count = 0;  // events measured
    std::int64_t medianNs = 0;
    std::int64_t p99Ns = 0;
    std::int64_t maxNs = 0;
};

class LatenessMeter {
  public:
    // A negative lateness (an event run early) counts as 0.
    void Add(std::int64_t latenessNs);
    // All zero before the first sample.
    LatenessFigures Figures() const;
    // The smallest histogram value v such that a fraction q (0 < q <= 1) of the samples
    // is at most v: the upper end of the bucket holding the sample of rank ceil(q * count),
    // never above the maximum.
    std::int64_t Quantile(double q) const;

  private:
    static constexpr int kExactBits = 7;  // values below 128 ns have a bucket each
    static constexpr int kSubBuckets = 64;
    static constexpr std::size_t kBuckets =
        (std::size_t{1} << kExactBits) + (63 - kExactBits) * kSubBuckets;

    static std::size_t BucketOf(std::uint64_t value);
    static std::uint64_t UpperEnd(std::size_t bucket);

    std::array<std::uint64_t, kBuckets> buckets_{};
    std::uint64_t count_ = 0;
    std::int64_t max_ = 0;
};

}  // namespace kavrel::live
