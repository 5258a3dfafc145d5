#include "sim/live/lateness_meter.h"

#include <bit>
#include <cmath>

namespace kavrel::live {

std::size_t LatenessMeter::BucketOf(std::uint64_t value) {
    constexpr std::uint64_t kExact = std::uint64_t{1} << kExactBits;
    if (value < kExact) {
        return static_cast<std::size_t>(value);
    }
    // The power of two (at least kExactBits) and the next six bits below its leading one.
    const int exponent = std::bit_width(value) - 1;
    const std::uint64_t sub = (value >> (exponent - 6)) - kSubBuckets;
    return static_cast<std::size_t>(
        kExact + static_cast<std::uint64_t>(exponent - kExactBits) * kSubBuckets + sub);
}

std::uint64_t LatenessMeter::UpperEnd(std::size_t bucket) {
    constexpr std::size_t kExact = std::size_t{1} << kExactBits;
    if (bucket < kExact) {
        return bucket;
    }
    const std::size_t above = bucket - kExact;
    const int exponent = static_cast<int>(above / kSubBuckets) + kExactBits;
    const std::uint64_t sub = above % kSubBuckets + kSubBuckets;
    return ((sub + 1) << (exponent - 6)) - 1;
}

void LatenessMeter::Add(std::int64_t latenessNs) {
    const std::int64_t value = latenessNs > 0 ? latenessNs : 0;
    buckets_[BucketOf(static_cast<std::uint64_t>(value))]++;
    count_++;
    if (value > max_) {
        max_ = value;
    }
}

std::int64_t LatenessMeter::Quantile(double q) const {
    if (count_ == 0) {
        return 0;
    }
    auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_)));
    rank = rank < 1 ? 1 : (rank > count_ ? count_ : rank);
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        seen += buckets_[b];
        if (seen >= rank) {
            const std::uint64_t upper = UpperEnd(b);
            return upper < static_cast<std::uint64_t>(max_) ? static_cast<std::int64_t>(upper)
                                                            : max_;
        }
    }
    return max_;
}

LatenessFigures LatenessMeter::Figures() const {
    return LatenessFigures{count_, Quantile(0.5), Quantile(0.99), max_};
}

}  // namespace kavrel::live
