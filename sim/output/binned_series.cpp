/*
 * Groups events by integer division of their time by the bucket width, and doubles the width when
 * the buckets exceed the budget.
 */
#include "sim/output/binned_series.h"

#include <algorithm>

namespace kavrel::output {

BinnedSeries::BinnedSeries(std::size_t budget, std::int64_t widthNs)
    : budget_(std::max<std::size_t>(budget, 2)), widthNs_(std::max<std::int64_t>(widthNs, 1)) {}

void BinnedSeries::Add(std::int64_t timeNs, std::uint64_t value, const std::uint8_t* data,
                       std::uint8_t dlc, std::uint32_t tag) {
    ++total_;
    timeNs = std::max<std::int64_t>(timeNs, 0);
    if (!buckets_.empty()) {
        Bucket& last = buckets_.back();
        // With width 1024, times 1000 and 1023 share a bucket and 1024 starts the next. The
        // comparison is "<=" so that a late event joins the last bucket.
        if (timeNs / widthNs_ <= last.firstNs / widthNs_) {
            ++last.count;
            last.sum += value;
            return;
        }
    }
    Bucket bucket;
    bucket.firstNs = timeNs;
    bucket.count = 1;
    bucket.sum = value;
    bucket.tag = tag;
    bucket.dlc = std::min<std::uint8_t>(dlc, 8);
    if (data != nullptr) {
        std::copy_n(data, bucket.dlc, bucket.data.begin());
    }
    buckets_.push_back(bucket);
    // One doubling may merge nothing when events lie far apart, hence a loop.
    while (buckets_.size() > budget_) {
        Coarsen();
    }
}

void BinnedSeries::Coarsen() {
    widthNs_ *= 2;
    std::size_t kept = 0;
    // Compacts in place: kept never passes i. The earlier bucket of a pair survives, and with it
    // the first event's tag and bytes.
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        if (kept > 0 && buckets_[i].firstNs / widthNs_ == buckets_[kept - 1].firstNs / widthNs_) {
            buckets_[kept - 1].count += buckets_[i].count;
            buckets_[kept - 1].sum += buckets_[i].sum;
        } else {
            buckets_[kept++] = buckets_[i];
        }
    }
    buckets_.resize(kept);
}

}  // namespace kavrel::output
