#include "sim/replay/unrecognised_log.h"

#include <algorithm>
#include <cstdio>

namespace kavrel::replay {

namespace {

std::uint32_t Little32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
           (std::uint32_t{b[3]} << 24);
}

std::uint32_t Big32(const std::uint8_t* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

// The pcapng blocks that may follow a section header, by type.
const char* PcapngBlockName(std::uint32_t type) {
    switch (type) {
        case 1:
            return "an interface description block";
        case 2:
            return "a packet block";
        case 3:
            return "a simple packet block";
        case 4:
            return "a name resolution block";
        case 5:
            return "an interface statistics block";
        case 6:
            return "an enhanced packet block";
        default:
            return nullptr;
    }
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += pair;
    }
    return text;
}

}  // namespace

std::optional<std::string> UnrecognisedBinaryLog(const std::uint8_t* first, std::size_t size) {
    if (size >= 8) {
        // A block of a known type with a plausible length, in either byte order: a pcapng
        // file whose section header block was cut off or never written.
        for (bool big : {false, true}) {
            const std::uint32_t type = big ? Big32(first) : Little32(first);
            const std::uint32_t length = big ? Big32(first + 4) : Little32(first + 4);
            const char* name = PcapngBlockName(type);
            if (name != nullptr && length >= 12 && length % 4 == 0) {
                return "a pcapng file without its section header block: it begins with " +
                       std::string(name) + " (type " + std::to_string(type) +
                       "), where a pcapng file begins with a section header block "
                       "(0A 0D 0D 0A)";
            }
        }
        // The version, 2.4 in either byte order, right after a magic number that is none of
        // pcap's.
        const std::uint8_t little[4] = {2, 0, 4, 0};
        const std::uint8_t big[4] = {0, 2, 0, 4};
        if (std::equal(first + 4, first + 8, little) || std::equal(first + 4, first + 8, big)) {
            return "a pcap file with a wrong magic number " + Hex(first, 4) +
                   " (expected D4 C3 B2 A1 or A1 B2 C3 D4 for microseconds, 4D 3C B2 A1 or "
                   "A1 B2 3C 4D for nanoseconds)";
        }
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (first[i] == 0) {
            return "neither a candump log (text), nor pcap or pcapng (their magic numbers): "
                   "it begins with bytes " +
                   Hex(first, size);
        }
    }
    return std::nullopt;
}

}  // namespace kavrel::replay
