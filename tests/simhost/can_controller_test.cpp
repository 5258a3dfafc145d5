#include "sim/simhost/can_controller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavrel::sim {
namespace {

// One step of a case: an operation letter, repeated count times.
//   T transmitter error, A transmitter's ACK error with no dominant bit after a passive
//   flag, r receiver error, R receiver error followed by another station's flag,
//   t successful transmission, s successful reception, B forced bus-off, V recovery.
struct Step {
    char op;
    int count;
};

struct RuleCase {
    const char* rule;
    std::vector<Step> steps;
    std::uint32_t tec;
    std::uint32_t rec;
    CanErrorState state;
};

void Apply(CanController& c, const Step& step) {
    for (int i = 0; i < step.count; ++i) {
        switch (step.op) {
            case 'T':
                c.TransmitterError();
                break;
            case 'A':
                c.TransmitterError(true);
                break;
            case 'r':
                c.ReceiverError();
                break;
            case 'R':
                c.ReceiverError(true);
                break;
            case 't':
                c.TransmitSucceeded();
                break;
            case 's':
                c.ReceiveSucceeded();
                break;
            case 'B':
                c.ForceBusOff();
                break;
            case 'V':
                c.Recover();
                break;
            default:
                FAIL() << "unknown step " << step.op;
        }
    }
}

using S = CanErrorState;

TEST(CanControllerTest, CountersAndStatesFollowTheFaultConfinementRules) {
    const std::vector<RuleCase> cases = {
        {"a transmitter error adds 8", {{'T', 1}}, 8, 0, S::ErrorActive},
        {"TEC 120 is still error active", {{'T', 15}}, 120, 0, S::ErrorActive},
        {"TEC 128 is error passive", {{'T', 16}}, 128, 0, S::ErrorPassive},
        {"TEC 248 is passive, not bus-off", {{'T', 31}}, 248, 0, S::ErrorPassive},
        {"TEC 256 is bus-off", {{'T', 32}}, 256, 0, S::BusOff},
        {"a passive transmitter's lone ACK error does not count",
         {{'T', 16}, {'A', 50}},
         128,
         0,
         S::ErrorPassive},
        {"an active transmitter's lone ACK error counts", {{'A', 1}}, 8, 0, S::ErrorActive},
        {"a receiver error adds 1", {{'r', 1}}, 0, 1, S::ErrorActive},
        {"a flag after the receiver's own adds 8 more", {{'R', 1}}, 0, 9, S::ErrorActive},
        {"REC 127 is active, 128 passive", {{'r', 127}}, 0, 127, S::ErrorActive},
        {"REC 128 is error passive", {{'r', 128}}, 0, 128, S::ErrorPassive},
        {"receive errors never cause bus-off", {{'R', 100}}, 0, 255, S::ErrorPassive},
        {"a success takes 1 off TEC", {{'T', 2}, {'t', 1}}, 15, 0, S::ErrorActive},
        {"TEC does not go below 0", {{'t', 3}}, 0, 0, S::ErrorActive},
        {"TEC 128 less one is active again", {{'T', 16}, {'t', 1}}, 127, 0, S::ErrorActive},
        {"a reception takes 1 off REC up to 127", {{'r', 5}, {'s', 1}}, 0, 4, S::ErrorActive},
        {"REC does not go below 0", {{'s', 2}}, 0, 0, S::ErrorActive},
        {"a reception when passive sets REC to 127", {{'R', 20}, {'s', 1}}, 0, 127, S::ErrorActive},
        {"either counter makes it passive", {{'T', 16}, {'r', 3}}, 128, 3, S::ErrorPassive},
        {"forced bus-off", {{'r', 4}, {'B', 1}}, 256, 4, S::BusOff},
        {"bus-off ignores errors and successes",
         {{'T', 32}, {'T', 3}, {'r', 2}, {'t', 5}, {'s', 5}},
         256,
         0,
         S::BusOff},
        {"recovery clears both counters", {{'r', 40}, {'T', 32}, {'V', 1}}, 0, 0, S::ErrorActive},
    };
    for (const RuleCase& c : cases) {
        CanController controller;
        for (const Step& step : c.steps) {
            Apply(controller, step);
        }
        EXPECT_EQ(controller.TransmitErrors(), c.tec) << c.rule;
        EXPECT_EQ(controller.ReceiveErrors(), c.rec) << c.rule;
        EXPECT_EQ(controller.State(), c.state) << c.rule;
    }
}

}  // namespace
}  // namespace kavrel::sim
