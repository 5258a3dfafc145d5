// The lateness figures of a live run from its histogram.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sim/live/lateness_meter.h"

namespace kavrel::live {
namespace {

TEST(LatenessMeter, SmallValuesAreExact) {
    LatenessMeter meter;
    EXPECT_EQ(meter.Figures().count, 0u);
    EXPECT_EQ(meter.Figures().maxNs, 0);
    for (int v = 100; v >= 1; --v) {
        meter.Add(v);
    }
    const LatenessFigures f = meter.Figures();
    EXPECT_EQ(f.count, 100u);
    EXPECT_EQ(f.medianNs, 50);
    EXPECT_EQ(f.p99Ns, 99);
    EXPECT_EQ(f.maxNs, 100);
}

TEST(LatenessMeter, EarlyEventsCountAsOnTime) {
    LatenessMeter meter;
    meter.Add(-5000);
    meter.Add(-1);
    meter.Add(10);
    EXPECT_EQ(meter.Figures().medianNs, 0);
    EXPECT_EQ(meter.Figures().maxNs, 10);
}

// Against the exact quantiles of the same samples: never below them, at most 1/64 above,
// never above the maximum. Samples from nanoseconds to seconds.
TEST(LatenessMeter, LargeValuesAreWithinOneSixtyFourth) {
    std::mt19937_64 random(42);
    std::lognormal_distribution<double> spread(std::log(50'000.0), 2.0);
    std::vector<std::int64_t> samples;
    LatenessMeter meter;
    for (int i = 0; i < 100'000; ++i) {
        const auto v = static_cast<std::int64_t>(spread(random));
        samples.push_back(v);
        meter.Add(v);
    }
    samples.push_back(4'000'000'000'000);  // one event more than an hour late
    meter.Add(samples.back());
    std::sort(samples.begin(), samples.end());
    for (double q : {0.01, 0.5, 0.9, 0.99, 0.999, 1.0}) {
        SCOPED_TRACE(q);
        const std::size_t rank = static_cast<std::size_t>(std::ceil(q * samples.size()));
        const std::int64_t exact = samples[rank - 1];
        const std::int64_t measured = meter.Quantile(q);
        EXPECT_GE(measured, exact);
        EXPECT_LE(measured, exact + exact / 64 + 1);
    }
    EXPECT_EQ(meter.Figures().maxNs, 4'000'000'000'000);
    EXPECT_EQ(meter.Quantile(1.0), 4'000'000'000'000);
}

}  // namespace
}  // namespace kavrel::live
