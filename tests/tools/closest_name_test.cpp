// The "did you mean" helper: which misspellings get a suggestion and which do not.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "sim/scenario/closest_name.h"

namespace kavrel::scenario {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsSubstitutionsAndSwaps) {
    struct Case {
        std::string_view a, b;
        std::size_t distance;
    } cases[] = {
        {"", "", 0},       {"", "abc", 3},           {"abc", "", 3},    {"abc", "abc", 0},
        {"abc", "abd", 1}, {"abc", "ab", 1},         {"ab", "abc", 1},  {"abc", "acb", 1},
        {"ca", "abc", 3},  {"kitten", "sitting", 3}, {"Abc", "abc", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " -> " << c.b;
    }
}

TEST(ClosestName, SuggestsOnlyOneCloseName) {
    constexpr std::string_view kFunctions[] = {"Nm_NetworkRequest", "Nm_NetworkRelease",
                                               "Nm_GetState", "Nm_GetNodeState"};
    constexpr std::string_view kKeys[] = {"at", "id", "bus", "database", "data"};
    struct Case {
        std::string_view written;
        std::span<const std::string_view> names;
        std::optional<std::string> suggestion;
    } cases[] = {
        {"Nm_NetworkReqest", kFunctions, "Nm_NetworkRequest"},   // a letter left out
        {"Nm_NetwrokRelease", kFunctions, "Nm_NetworkRelease"},  // two letters swapped
        {"nm_getstate", kFunctions, "Nm_GetState"},              // case alone
        {"Nm_GetStat", kFunctions, "Nm_GetState"},
        {"Nm_Sleep", kFunctions, std::nullopt},  // nothing near
        {"databse", kKeys, "database"},
        {"datbase", kKeys, "database"},
        {"bsu", kKeys, "bus"},
        {"dat", kKeys, std::nullopt},         // one edit from both data and at
        {"databasexx", kKeys, std::nullopt},  // two edits, beyond a short name's one
        {"ad", kKeys, std::nullopt},          // one edit from both at and id
        {"database", kKeys, std::nullopt},    // known: nothing to suggest
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClosestName(c.written, c.names), c.suggestion) << c.written;
    }
    EXPECT_EQ(DidYouMean("databse", kKeys), "; did you mean database?");
    EXPECT_EQ(DidYouMean("speed", kKeys), "");
}

}  // namespace
}  // namespace kavrel::scenario
