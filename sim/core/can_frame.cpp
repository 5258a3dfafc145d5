#include "sim/core/can_frame.h"

#include <cstring>

namespace kavrel::sim {

std::optional<CanFrame> CanFrame::Make(std::uint32_t hostId, std::uint8_t dlc,
                                       const std::uint8_t* data) {
    CanFrame frame;
    frame.extended = (hostId & kCanExtendedFlag) != 0;
    frame.id = hostId & ~kCanExtendedFlag;
    const std::uint32_t mask = frame.extended ? kCanExtendedIdMask : kCanStandardIdMask;
    if ((frame.id & ~mask) != 0 || dlc > 8 || (dlc > 0 && data == nullptr)) {
        return std::nullopt;
    }
    frame.dlc = dlc;
    if (dlc > 0) {
        std::memcpy(frame.data.data(), data, dlc);
    }
    return frame;
}

std::optional<CanFrame> CanFrame::FromParts(std::uint32_t id, bool extended, std::uint8_t dlc,
                                            const std::uint8_t* data) {
    if ((id & ~(extended ? kCanExtendedIdMask : kCanStandardIdMask)) != 0) {
        return std::nullopt;
    }
    return Make(extended ? (id | kCanExtendedFlag) : id, dlc, data);
}

namespace {

// SOF(1) base id(11) SRR(1) IDE(1) id ext(18) RTR(1) r1(1) r0(1) DLC(4) data(64) CRC(15).
constexpr std::uint32_t kMaxStuffedRegion = 118;

class BitWriter {
  public:
    void Put(std::uint32_t value, std::uint32_t width) {
        for (std::uint32_t i = width; i-- > 0;) {
            bits_[count_++] = static_cast<std::uint8_t>((value >> i) & 1u);
        }
    }
    const std::uint8_t* Bits() const { return bits_; }
    std::uint32_t Count() const { return count_; }

  private:
    std::uint8_t bits_[kMaxStuffedRegion] = {};
    std::uint32_t count_ = 0;
};

}  // namespace

std::uint16_t CanCrc15(const std::uint8_t* bits, std::uint32_t count) {
    std::uint16_t crc = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const bool next = ((bits[i] & 1u) != 0) != (((crc >> 14) & 1u) != 0);
        crc = static_cast<std::uint16_t>((crc << 1) & 0x7FFFu);
        if (next) {
            crc ^= 0x4599u;
        }
    }
    return crc;
}

CanFrameBits ComputeFrameBits(const CanFrame& frame) {
    BitWriter w;
    w.Put(0, 1);  // SOF
    if (frame.extended) {
        w.Put(frame.id >> 18, 11);  // base identifier
        w.Put(1, 1);                // SRR
        w.Put(1, 1);                // IDE
        w.Put(frame.id & 0x3FFFFu, 18);
        w.Put(0, 1);  // RTR: data frame
        w.Put(0, 2);  // r1, r0
    } else {
        w.Put(frame.id, 11);
        w.Put(0, 1);  // RTR: data frame
        w.Put(0, 1);  // IDE
        w.Put(0, 1);  // r0
    }
    w.Put(frame.dlc, 4);
    for (std::uint32_t i = 0; i < frame.dlc; ++i) {
        w.Put(frame.data[i], 8);
    }
    const std::uint16_t crc = CanCrc15(w.Bits(), w.Count());
    w.Put(crc, 15);

    // After five equal bits the transmitter inserts the complement, which starts a new run.
    std::uint32_t stuffBits = 0;
    std::uint32_t run = 0;
    std::uint8_t last = 2;
    for (std::uint32_t i = 0; i < w.Count(); ++i) {
        const std::uint8_t bit = w.Bits()[i];
        if (bit == last) {
            run++;
        } else {
            last = bit;
            run = 1;
        }
        if (run == 5) {
            stuffBits++;
            last = static_cast<std::uint8_t>(bit ^ 1u);
            run = 1;
        }
    }
    return CanFrameBits{w.Count(), stuffBits, w.Count() + stuffBits + kCanFrameTailBits, crc};
}

namespace {

bool SameFrame(const CanFrame& a, const CanFrame& b) {
    // The bits depend on the identifier, its format, the length and the bytes it covers.
    return a.id == b.id && a.extended == b.extended && a.dlc == b.dlc &&
           std::memcmp(a.data.data(), b.data.data(), a.dlc) == 0;
}

std::size_t HashOf(const CanFrame& frame) {
    std::uint64_t data = 0;
    std::memcpy(&data, frame.data.data(), frame.dlc);
    std::uint64_t h = (static_cast<std::uint64_t>(frame.id) << 5) ^ frame.dlc ^
                      (frame.extended ? 0x9E3779B97F4A7C15u : 0);
    h ^= data * 0xC2B2AE3D27D4EB4Fu;
    h *= 0x165667B19E3779F9u;
    return static_cast<std::size_t>(h >> 40);
}

}  // namespace

CanFrameBits FrameBitsCache::Get(const CanFrame& frame) {
    Slot& slot = slots_[HashOf(frame) & (kSlots - 1)];
    if (!slot.used || !SameFrame(slot.frame, frame)) {
        slot.frame = frame;
        slot.bits = ComputeFrameBits(frame);
        slot.used = true;
    }
    return slot.bits;
}

std::uint32_t ArbitrationKey(const CanFrame& frame) {
    if (!frame.extended) {
        // base id, RTR 0, IDE 0; the remaining bits never matter.
        return (frame.id & kCanStandardIdMask) << 21;
    }
    const std::uint32_t base = (frame.id >> 18) & kCanStandardIdMask;
    return (base << 21) | (1u << 20) /* SRR */ | (1u << 19) /* IDE */ |
           ((frame.id & 0x3FFFFu) << 1) /* RTR 0 */;
}

}  // namespace kavrel::sim
