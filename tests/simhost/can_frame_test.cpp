#include "sim/core/can_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace kavrel::sim {
namespace {

CanFrame Frame(std::uint32_t hostId, std::vector<std::uint8_t> data) {
    auto f = CanFrame::Make(hostId, static_cast<std::uint8_t>(data.size()), data.data());
    EXPECT_TRUE(f.has_value());
    return f.value_or(CanFrame{});
}

TEST(CanFrameTest, MakeChecksIdentifierWidthLengthAndData) {
    const std::uint8_t data[8] = {};
    struct Case {
        std::uint32_t id;
        std::uint8_t dlc;
        const std::uint8_t* data;
        bool valid;
    };
    const Case cases[] = {
        {0x7FF, 8, data, true},
        {0x800, 8, data, false},  // 12 bits without the extended flag
        {kCanExtendedFlag | 0x1FFFFFFF, 0, nullptr, true},
        {kCanExtendedFlag | 0x20000000, 0, nullptr, false},
        {0x123, 9, data, false},
        {0x123, 1, nullptr, false},
        {0x123, 0, nullptr, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanFrame::Make(c.id, c.dlc, c.data).has_value(), c.valid) << std::hex << c.id;
    }
    EXPECT_EQ(Frame(kCanExtendedFlag | 0x18DAF110, {}).HostId(), kCanExtendedFlag | 0x18DAF110);
}

// Standard identifier 0x405, 8 bytes 05 10 00 00 00 00 00 00.
// Fields before stuffing (98 bits):
//   SOF 0 | id 10000000101 | RTR IDE r0 000 | DLC 1000
//   data 00000101 00010000 00000000 x6 | CRC-15 0x3551 = 011010101010001
// On the wire ([x] = stuff bit):
//   0100000[1]00101 0001000 00[1]000101 0001 0000 0[1] then the remaining 47 zero bits
//   of data 2..7 with a stuff bit after every 5 (9 more), then 00 and the CRC:
//   12 stuff bits. The CRC itself has no run of five.
// Total 98 + 12 + 13 (CRC delimiter, ACK slot, ACK delimiter, EOF 7, IFS 3) = 123 bits.
TEST(CanFrameTest, StandardEightByteFrameBitsCountedByHand) {
    const CanFrameBits bits = ComputeFrameBits(Frame(0x405, {0x05, 0x10, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bits.stuffed, 98u);
    EXPECT_EQ(bits.crc, 0x3551u);
    EXPECT_EQ(bits.stuffBits, 12u);
    EXPECT_EQ(bits.total, 123u);
}

// Extended identifier 0x18DAF110 (base 0x636, extension 0x2F110), 3 bytes 02 10 03.
// Fields before stuffing (78 bits):
//   SOF 0 | base 11000110110 | SRR 1 | IDE 1 | extension 101111000100010000 | RTR 0
//   r1 r0 00 | DLC 0011 | data 00000010 00010000 00000011 | CRC-15 0x1BFE = 001101111111110
// On the wire:
//   0 11000110110 1 1 1011110001000 10000 0[1]      (four zeros of the extension + RTR)
//   00 0011 00000[1]010                            (data 0 begins with five zeros)
//   0001 0000 0[1]0000 0[1]11                       (data 1 tail + data 2)
//   00110 11111[0]1111 0                           (the CRC's run of nine ones)
//   5 stuff bits; total 78 + 5 + 13 = 96 bits.
TEST(CanFrameTest, ExtendedFrameBitsCountedByHand) {
    const CanFrameBits bits =
        ComputeFrameBits(Frame(kCanExtendedFlag | 0x18DAF110, {0x02, 0x10, 0x03}));
    EXPECT_EQ(bits.stuffed, 78u);
    EXPECT_EQ(bits.crc, 0x1BFEu);
    EXPECT_EQ(bits.stuffBits, 5u);
    EXPECT_EQ(bits.total, 96u);
}

// A stuff bit counts as the first bit of the next run. Standard identifier 0x078, no data:
//   SOF 0 | id 00001111000 | RTR IDE r0 000 | DLC 0000 | CRC-15 0x7D65 = 111110101100101
// On the wire: 00000[1] 1111[0] 0000[1] 00000[1] 0 11111[0] 0101100101
// The second and third stuff bits exist only because the stuff bit before them starts the
// run: 5 stuff bits, total 34 + 5 + 13 = 52 bits.
TEST(CanFrameTest, StuffBitStartsTheNextRun) {
    const CanFrameBits bits = ComputeFrameBits(Frame(0x078, {}));
    EXPECT_EQ(bits.stuffed, 34u);
    EXPECT_EQ(bits.crc, 0x7D65u);
    EXPECT_EQ(bits.stuffBits, 5u);
    EXPECT_EQ(bits.total, 52u);
}

TEST(CanFrameTest, StuffingBoundsOfEightByteFrames) {
    // No frame of a format is shorter than its unstuffed length nor longer than the
    // classic worst case: (n - 1) / 4 stuff bits over the n stuffed bits.
    for (std::uint32_t id :
         {0x000u, 0x555u, 0x7FFu, kCanExtendedFlag | 0x0u, kCanExtendedFlag | 0x1FFFFFFFu}) {
        for (std::uint8_t fill : {0x00, 0xFF, 0xAA, 0x0F}) {
            std::vector<std::uint8_t> data(8, fill);
            const CanFrameBits bits = ComputeFrameBits(Frame(id, data));
            const std::uint32_t n = (id & kCanExtendedFlag) ? 118 : 98;
            EXPECT_EQ(bits.stuffed, n);
            EXPECT_LE(bits.stuffBits, (n - 1) / 4);
            EXPECT_EQ(bits.total, n + bits.stuffBits + kCanFrameTailBits);
        }
    }
}

// The cache must give ComputeFrameBits's result for every frame, also when many frames
// share a slot and frames differ only in a byte, the length or the format.
TEST(CanFrameTest, BitsCacheAgreesWithTheComputationForEveryFrame) {
    FrameBitsCache cache;
    std::mt19937 rng(7);
    std::vector<CanFrame> frames;
    for (int i = 0; i < 5000; ++i) {
        const bool extended = rng() % 4 == 0;
        const std::uint32_t id = extended ? (kCanExtendedFlag | (rng() & kCanExtendedIdMask))
                                          : (rng() % 16 == 0 ? 0x500u : rng() & kCanStandardIdMask);
        std::vector<std::uint8_t> data(rng() % 9);
        for (auto& byte : data) {
            byte = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0);
        }
        frames.push_back(Frame(id, data));
    }
    for (int round = 0; round < 2; ++round) {
        for (const CanFrame& frame : frames) {
            const CanFrameBits expected = ComputeFrameBits(frame);
            const CanFrameBits got = cache.Get(frame);
            ASSERT_EQ(got.total, expected.total);
            ASSERT_EQ(got.stuffBits, expected.stuffBits);
            ASSERT_EQ(got.stuffed, expected.stuffed);
            ASSERT_EQ(got.crc, expected.crc);
        }
    }
}

TEST(CanFrameTest, ArbitrationFavoursLowIdsAndStandardOverExtended) {
    const auto key = [](std::uint32_t id) { return ArbitrationKey(Frame(id, {})); };
    EXPECT_LT(key(0x100), key(0x101));
    // Same base identifier 0x123: the standard frame's dominant RTR beats the SRR bit.
    EXPECT_LT(key(0x123), key(kCanExtendedFlag | (0x123u << 18)));
    // A lower base identifier wins whatever the format.
    EXPECT_LT(key(kCanExtendedFlag | (0x122u << 18) | 0x3FFFF), key(0x123));
    EXPECT_LT(key(kCanExtendedFlag | (0x123u << 18) | 1),
              key(kCanExtendedFlag | (0x123u << 18) | 2));
}

}  // namespace
}  // namespace kavrel::sim
