// A classic CAN data frame as the simulation host carries it, and its exact length in bits.
//
// Identifiers from the host interface: a standard frame has an 11-bit identifier; an
// extended frame carries kCanExtendedFlag (bit 31) in addition to its 29-bit identifier.
// Remote frames and CAN FD are not modelled. The invariants (identifier width, length at
// most 8) are checked once, in CanFrame::Make.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kavrel::sim {

constexpr std::uint32_t kCanExtendedFlag = 0x80000000u;
constexpr std::uint32_t kCanStandardIdMask = 0x7FFu;
constexpr std::uint32_t kCanExtendedIdMask = 0x1FFFFFFFu;

struct CanFrame {
    std::uint32_t id = 0;  // 11 or 29 bits, without the extended flag
    bool extended = false;
    std::uint8_t dlc = 0;  // 0..8
    std::array<std::uint8_t, 8> data{};

    // A frame from a host identifier (flag included), a length and dlc bytes of data;
    // nullopt for an identifier too wide for its format, a length above 8, or missing data.
    static std::optional<CanFrame> Make(std::uint32_t hostId, std::uint8_t dlc,
                                        const std::uint8_t* data);
    // The same from an identifier without the flag and its format: nullopt as well for an
    // identifier with bits beyond its format (bit 31 of a standard one included).
    static std::optional<CanFrame> FromParts(std::uint32_t id, bool extended, std::uint8_t dlc,
                                             const std::uint8_t* data);
    // The identifier as the host interface reports it (extended flag included).
    std::uint32_t HostId() const { return extended ? (id | kCanExtendedFlag) : id; }
};

// Bit counts of one frame on the wire.
struct CanFrameBits {
    std::uint32_t stuffed;    // SOF to the end of the CRC sequence, before stuffing
    std::uint32_t stuffBits;  // inserted by bit stuffing over that region
    std::uint32_t total;      // stuffed + stuffBits + the fixed tail (kCanFrameTailBits)
    std::uint16_t crc;        // the CRC-15 of the frame
};

// CRC delimiter 1, ACK slot 1, ACK delimiter 1, end of frame 7, interframe space 3.
constexpr std::uint32_t kCanFrameTailBits = 13;

// Builds the frame's actual bit sequence (SOF, arbitration, control, data, CRC-15), counts
// the stuff bits on it and adds the unstuffed tail.
CanFrameBits ComputeFrameBits(const CanFrame& frame);

// ComputeFrameBits once per distinct frame: a bus sends the same frames again and again
// (every NM PDU of a node is usually the one of its last cycle), and the bit image is most
// of a frame's fixed cost. Direct-mapped by a hash of the frame; a miss computes and
// replaces. Results are exactly ComputeFrameBits's.
class FrameBitsCache {
  public:
    CanFrameBits Get(const CanFrame& frame);

  private:
    struct Slot {
        CanFrame frame;
        CanFrameBits bits;
        bool used = false;
    };
    static constexpr std::size_t kSlots = 1024;  // a power of two
    std::array<Slot, kSlots> slots_{};
};

// CRC-15 (polynomial 0x4599, initial value 0) over count bits given MSB-first in bits.
std::uint16_t CanCrc15(const std::uint8_t* bits, std::uint32_t count);

// Arbitration priority: the frame with the smaller key wins the bus. It is the arbitration
// field as transmitted (dominant = 0), so a standard frame beats an extended frame with
// the same base identifier.
std::uint32_t ArbitrationKey(const CanFrame& frame);

}  // namespace kavrel::sim
