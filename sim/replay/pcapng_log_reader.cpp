#include "sim/replay/pcapng_log_reader.h"

#include <algorithm>
#include <limits>

#include "sim/core/input_error.h"
#include "sim/replay/socketcan_record.h"

namespace kavrel::replay {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0Au;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kObsoletePacket = 2;
constexpr std::uint32_t kSimplePacket = 3;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4Du;
// Blocks of a CAN capture are a few dozen bytes; anything this large is no such capture,
// and reading it whole would take the memory a stream must not.
constexpr std::uint32_t kMaxBlockSize = 1024 * 1024;

constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionName = 2;
constexpr std::uint16_t kOptionTimeResolution = 9;
constexpr std::uint16_t kOptionTimeOffset = 14;

std::uint32_t Little32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
           (std::uint32_t{b[3]} << 24);
}

constexpr std::int64_t kMaxNs = std::numeric_limits<std::int64_t>::max();

}  // namespace

bool IsPcapngMagic(const std::uint8_t* first4) {
    return Little32(first4) == kSectionHeader;
}

PcapngLogReader::PcapngLogReader(std::unique_ptr<ByteStream> stream, std::string displayName)
    : FrameLogReader(std::move(displayName)), stream_(std::move(stream)) {}

void PcapngLogReader::Fail(const std::string& message) const {
    throw InputError(displayName_, 0,
                     "block " + std::to_string(block_) + " (byte " + std::to_string(blockOffset_) +
                         "): " + message);
}

std::uint16_t PcapngLogReader::Get16(const std::uint8_t* b) const {
    return bigEndian_ ? static_cast<std::uint16_t>((b[0] << 8) | b[1])
                      : static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t PcapngLogReader::Get32(const std::uint8_t* b) const {
    return bigEndian_ ? (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                            (std::uint32_t{b[2]} << 8) | b[3]
                      : Little32(b);
}

bool PcapngLogReader::Next(LoggedFrame& frame) {
    while (true) {
        std::uint8_t head[8];
        blockOffset_ = stream_->Offset();
        const std::size_t got = stream_->Read(head, sizeof head);
        if (got == 0) {
            return false;
        }
        ++block_;
        if (got != sizeof head) {
            Fail("the block header is cut short");
        }
        // A section header's type reads the same in either byte order; the others are in
        // their section's.
        std::uint32_t type = Little32(head);
        if (type == kSectionHeader) {
            // The byte order is the section's: known only from the magic after the length.
            std::uint8_t magic[4];
            if (stream_->Peek(magic, 4) != 4) {
                Fail("the section header is cut short");
            }
            bigEndian_ = Little32(magic) != kByteOrderMagic;
        } else if (block_ == 1) {
            Fail("a pcapng file begins with a section header block");
        } else {
            type = Get32(head);
        }
        const std::uint32_t length = Get32(head + 4);
        if (length < 12 || length % 4 != 0 || length > kMaxBlockSize) {
            Fail("block length " + std::to_string(length) + " (a multiple of 4 from 12 to " +
                 std::to_string(kMaxBlockSize) + ")");
        }
        body_.resize(length - 12);
        std::uint8_t trailer[4];
        if (stream_->Read(body_.data(), body_.size()) != body_.size() ||
            stream_->Read(trailer, 4) != 4) {
            Fail("the block is cut short");
        }
        if (Get32(trailer) != length) {
            Fail("the block's two lengths differ");
        }
        if (type == kSectionHeader) {
            ReadSectionHeader();
        } else if (type == kInterfaceDescription) {
            ReadInterface();
        } else if (type == kEnhancedPacket || type == kObsoletePacket) {
            if (ReadPacket(frame, type == kObsoletePacket)) {
                return true;
            }
        } else if (type == kSimplePacket) {
            Fail("a simple packet block carries no time, so it cannot be replayed");
        }
        // Any other block (name resolution, statistics, custom) holds no frame.
    }
}

void PcapngLogReader::ReadSectionHeader() {
    if (body_.size() < 16 || Get32(body_.data()) != kByteOrderMagic) {
        Fail("a section header without its byte-order magic");
    }
    if (Get16(body_.data() + 4) != 1) {
        Fail("pcapng major version " + std::to_string(Get16(body_.data() + 4)) + " (expected 1)");
    }
    sectionInterfaces_.clear();
}

void PcapngLogReader::ReadInterface() {
    if (body_.size() < 8) {
        Fail("an interface description is cut short");
    }
    Interface interface;
    interface.socketCan = Get16(body_.data()) == kLinkTypeSocketCan;
    std::string name;
    std::size_t at = 8;
    while (at + 4 <= body_.size()) {
        const std::uint16_t code = Get16(body_.data() + at);
        const std::uint16_t size = Get16(body_.data() + at + 2);
        at += 4;
        if (code == kOptionEnd) {
            break;
        }
        if (at + size > body_.size()) {
            Fail("an interface option runs past its block");
        }
        const std::uint8_t* value = body_.data() + at;
        if (code == kOptionName) {
            name.assign(reinterpret_cast<const char*>(value), size);
            name = name.substr(0, name.find('\0'));
        } else if (code == kOptionTimeResolution && size >= 1) {
            interface.decimal = (value[0] & 0x80) == 0;
            interface.exponent = value[0] & 0x7F;
            if (interface.decimal ? interface.exponent > 18 : interface.exponent > 63) {
                Fail("time resolution " + std::to_string(value[0]) + " out of range");
            }
        } else if (code == kOptionTimeOffset && size >= 8) {
            const std::uint64_t high = Get32(value + (bigEndian_ ? 0 : 4));
            const std::uint64_t low = Get32(value + (bigEndian_ ? 4 : 0));
            interface.offsetSeconds = static_cast<std::int64_t>((high << 32) | low);
        }
        at += (size + 3u) & ~3u;
    }
    // Two interfaces of one name (in two sections, say) are one interface of the log.
    interface.index = InterfaceIndex(name.empty() ? std::to_string(interfaces_.size()) : name);
    sectionInterfaces_.push_back(interface);
}

std::int64_t PcapngLogReader::TimeNs(const Interface& interface, std::uint64_t stamp) const {
    std::uint64_t seconds = 0;
    std::uint64_t fractionNs = 0;
    if (interface.decimal) {
        std::uint64_t unit = 1;
        for (int i = 0; i < interface.exponent; ++i) {
            unit *= 10;
        }
        seconds = stamp / unit;
        const std::uint64_t rest = stamp % unit;
        // rest < unit <= 10^18; scale to nanoseconds without overflow.
        fractionNs =
            interface.exponent <= 9 ? rest * (1'000'000'000 / unit) : rest / (unit / 1'000'000'000);
    } else {
        const int shift = interface.exponent;
        seconds = shift >= 64 ? 0 : stamp >> shift;
        std::uint64_t rest = shift >= 64 ? stamp : stamp - (seconds << shift);
        int bits = shift;
        if (bits > 32) {
            rest >>= bits - 32;  // keep 32 bits of the fraction: far below a nanosecond
            bits = 32;
        }
        fractionNs = (rest * 1'000'000'000u) >> bits;
    }
    // fractionNs is below a second; the whole must fit a signed 64-bit count.
    if (seconds > static_cast<std::uint64_t>((kMaxNs - static_cast<std::int64_t>(fractionNs)) /
                                             1'000'000'000)) {
        Fail("time stamp " + std::to_string(stamp) + " is out of range");
    }
    std::int64_t total =
        static_cast<std::int64_t>(seconds) * 1'000'000'000 + static_cast<std::int64_t>(fractionNs);
    const std::int64_t offset = interface.offsetSeconds;
    if (offset > kMaxNs / 1'000'000'000 || offset < -(kMaxNs / 1'000'000'000) ||
        (offset > 0 && total > kMaxNs - offset * 1'000'000'000)) {
        Fail("time offset " + std::to_string(offset) + " s is out of range");
    }
    total += offset * 1'000'000'000;
    if (total < 0) {
        Fail("a time before the log's epoch");
    }
    return total;
}

bool PcapngLogReader::ReadPacket(LoggedFrame& frame, bool obsolete) {
    const std::size_t header = 20;
    if (body_.size() < header) {
        Fail("a packet block is cut short");
    }
    const std::uint32_t interfaceId = obsolete ? Get16(body_.data()) : Get32(body_.data());
    const std::uint64_t stamp =
        (std::uint64_t{Get32(body_.data() + 4)} << 32) | Get32(body_.data() + 8);
    const std::uint32_t captured = Get32(body_.data() + 12);
    const std::uint32_t original = Get32(body_.data() + 16);
    if (interfaceId >= sectionInterfaces_.size()) {
        Fail("a packet of interface " + std::to_string(interfaceId) +
             ", which no interface description block declares");
    }
    if (captured > body_.size() - header) {
        Fail("a packet of " + std::to_string(captured) + " bytes in a block of " +
             std::to_string(body_.size() + 12));
    }
    const Interface& interface = sectionInterfaces_[interfaceId];
    ++packet_;
    frame = LoggedFrame{};
    frame.position = packet_;
    frame.interface = interface.index;
    frame.timeNs = TimeNs(interface, stamp);
    if (!interface.socketCan) {
        frame.kind = LoggedFrame::Kind::NotCan;
        return true;
    }
    const std::size_t keep = std::min<std::size_t>(captured, kSocketCanClassicSize);
    if (const std::string problem = DecodeSocketCan(body_.data() + header, keep, original, frame);
        !problem.empty()) {
        Fail(problem);
    }
    return true;
}

}  // namespace kavrel::replay
