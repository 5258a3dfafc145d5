// Times and bit rates as scenarios write them.
#include <gtest/gtest.h>

#include "sim/core/units.h"

namespace kavrel::sim {
namespace {

struct DurationCase {
    const char* text;
    std::int64_t ns;  // when error is empty
    const char* error;
};

class Durations : public testing::TestWithParam<DurationCase> {};

TEST_P(Durations, ParseExactlyOrExplain) {
    std::string error;
    std::optional<std::int64_t> value = ParseDuration(GetParam().text, error);
    if (std::string(GetParam().error).empty()) {
        ASSERT_TRUE(value.has_value()) << error;
        EXPECT_EQ(*value, GetParam().ns);
    } else {
        EXPECT_FALSE(value.has_value());
        EXPECT_EQ(error, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Durations,
    testing::Values(
        DurationCase{"100ms", 100000000, ""}, DurationCase{"2.5s", 2500000000, ""},
        DurationCase{"1min", 60000000000, ""}, DurationCase{"250us", 250000, ""},
        DurationCase{"250\xC2\xB5s", 250000, ""}, DurationCase{"7ns", 7, ""},
        DurationCase{"1.5h", 5400000000000, ""}, DurationCase{" 3 ms ", 3000000, ""},
        DurationCase{"0", 0, ""}, DurationCase{"0.000000001s", 1, ""},
        DurationCase{"1.250000000000000000000s", 1250000000, ""},  // trailing zeros are exact
        DurationCase{"-1s", 0, "negative time -1s"},
        DurationCase{"100", 0, "missing unit in time '100' (use ns, us, ms, s, min or h)"},
        DurationCase{"5x", 0, "unknown unit 'x' in time '5x' (use ns, us, ms, s, min or h)"},
        DurationCase{"fast", 0, "bad number in time 'fast' (write e.g. 100ms, 2.5s, 1min)"},
        DurationCase{"", 0, "bad number in time '' (write e.g. 100ms, 2.5s, 1min)"},
        DurationCase{"1.5ns", 0, "time '1.5ns' is finer than a nanosecond"},
        DurationCase{"9999999999999999999s", 0, "time '9999999999999999999s' is too large"},
        DurationCase{"10000000h", 0, "time '10000000h' is too large"}));

struct BitRateCase {
    const char* text;
    std::uint32_t rate;
    const char* error;
};

class BitRates : public testing::TestWithParam<BitRateCase> {};

TEST_P(BitRates, ParseOrExplain) {
    std::string error;
    std::optional<std::uint32_t> value = ParseBitRate(GetParam().text, error);
    if (std::string(GetParam().error).empty()) {
        ASSERT_TRUE(value.has_value()) << error;
        EXPECT_EQ(*value, GetParam().rate);
    } else {
        EXPECT_FALSE(value.has_value());
        EXPECT_EQ(error, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BitRates,
    testing::Values(BitRateCase{"500k", 500000, ""}, BitRateCase{"500kbit", 500000, ""},
                    BitRateCase{"500 kbit/s", 500000, ""}, BitRateCase{"125000", 125000, ""},
                    BitRateCase{"1M", 1000000, ""}, BitRateCase{"83.3k", 83300, ""},
                    BitRateCase{"2M", 0, "bit rate '2M' above 1 Mbit/s"},
                    BitRateCase{"0", 0, "bit rate '0' must be above 0"},
                    BitRateCase{"-5k", 0, "negative bit rate '-5k'"},
                    BitRateCase{"1.00001k", 0,
                                "bit rate '1.00001k' is not a whole number of bit/s"},
                    BitRateCase{"500q", 0,
                                "unknown unit 'q' in bit rate '500q' (use bit/s, k, kbit, M or "
                                "Mbit)"}));

TEST(FormatDuration, GivesTheShortestExactText) {
    EXPECT_EQ(FormatDuration(0), "0s");
    EXPECT_EQ(FormatDuration(2500000000), "2.5s");
    EXPECT_EQ(FormatDuration(100000000), "100ms");
    EXPECT_EQ(FormatDuration(1500000), "1.5ms");
    EXPECT_EQ(FormatDuration(250000), "250us");
    EXPECT_EQ(FormatDuration(7), "7ns");
    EXPECT_EQ(FormatDuration(60000000000), "60s");
    EXPECT_EQ(FormatDuration(-1000000000), "-1s");
    // What FormatDuration writes reads back to the same time.
    for (std::int64_t t : {1LL, 999LL, 1001LL, 123456789LL, 3600000000001LL}) {
        std::string error;
        EXPECT_EQ(ParseDuration(FormatDuration(t), error), t) << FormatDuration(t);
    }
}

}  // namespace
}  // namespace kavrel::sim
