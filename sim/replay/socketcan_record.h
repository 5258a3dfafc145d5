// The SocketCAN frame that pcap and pcapng records of link type 227 carry: the identifier
// with its flags (big-endian), the payload length, the CAN FD flags, two reserved bytes,
// then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/replay/frame_log_reader.h"

namespace kavrel::replay {

inline constexpr std::uint32_t kLinkTypeSocketCan = 227;
// What a reader keeps of a record: the header and eight data bytes.
inline constexpr std::size_t kSocketCanClassicSize = 16;

// Fills kind, id, extended, dlc and data from captured bytes (size of them captured, the
// packet having originalSize); an empty text when the record is good, else what is wrong.
std::string DecodeSocketCan(const std::uint8_t* bytes, std::size_t size, std::uint32_t originalSize,
                            LoggedFrame& frame);

}  // namespace kavrel::replay
