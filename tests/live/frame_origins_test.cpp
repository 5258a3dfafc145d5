// Which sender an outside frame came from, when the bus reports it without one.
#include <gtest/gtest.h>

#include "sim/live/frame_origins.h"

namespace kavrel::live {
namespace {

sim::CanFrame Frame(std::uint32_t id, std::uint8_t byte) {
    return *sim::CanFrame::Make(id, 1, &byte);
}

TEST(FrameOrigins, MatchesDeliveredFramesToTheirSendersInWhateverOrderTheBusChose) {
    FrameOrigins origins;
    constexpr Origin kA = 0;
    constexpr Origin kB = 1;
    origins.Sent(0, kA, Frame(0x300, 1));
    origins.Sent(0, kB, Frame(0x100, 1));
    origins.Sent(0, kA, Frame(0x100, 1));  // the same frame as B's
    origins.Sent(1, kB, Frame(0x300, 1));  // another bus
    EXPECT_EQ(origins.Waiting(kA), 2u);
    EXPECT_EQ(origins.Waiting(kB), 2u);

    // Arbitration: the lower identifiers first. Identical frames go to the earlier sender.
    EXPECT_EQ(origins.Delivered(0, Frame(0x100, 1)), kB);
    EXPECT_EQ(origins.Delivered(0, Frame(0x100, 1)), kA);
    // A frame of the scenario's, same identifier, other data: nobody's.
    EXPECT_EQ(origins.Delivered(0, Frame(0x300, 2)), std::nullopt);
    EXPECT_EQ(origins.Delivered(0, Frame(0x300, 1)), kA);
    EXPECT_EQ(origins.Delivered(0, Frame(0x300, 1)), std::nullopt);
    EXPECT_EQ(origins.Waiting(kA), 0u);
    EXPECT_EQ(origins.Waiting(kB), 1u);
    EXPECT_EQ(origins.Delivered(2, Frame(0x300, 1)), std::nullopt);
    EXPECT_EQ(origins.Delivered(1, Frame(0x300, 1)), kB);
    EXPECT_EQ(origins.Waiting(kB), 0u);
}

TEST(FrameOrigins, ComparesOnlyTheBytesOfTheLength) {
    const std::uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t b[8] = {1, 2, 9, 9, 9, 9, 9, 9};
    FrameOrigins origins;
    origins.Sent(0, 7, *sim::CanFrame::Make(0x10, 2, a));
    EXPECT_EQ(origins.Delivered(0, *sim::CanFrame::Make(0x10, 2, b)), 7);
    origins.Sent(0, 7, *sim::CanFrame::Make(0x10, 2, a));
    EXPECT_EQ(origins.Delivered(0, *sim::CanFrame::Make(0x10 | sim::kCanExtendedFlag, 2, a)),
              std::nullopt);
    EXPECT_EQ(origins.Delivered(0, *sim::CanFrame::Make(0x10, 3, a)), std::nullopt);
}

}  // namespace
}  // namespace kavrel::live
