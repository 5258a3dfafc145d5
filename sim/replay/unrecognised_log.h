// Why a log whose first bytes carry neither the pcap nor the pcapng magic number is no
// candump log either, when those bytes tell: a pcap file with a damaged magic number, a
// pcapng file that lacks its section header, or binary data of another kind. Without this
// such a file would be read as text and reported as a malformed candump line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kavrel::replay {

// How many first bytes UnrecognisedBinaryLog looks at.
constexpr std::size_t kLogSniffBytes = 16;

// first holds the log's first size bytes (fewer than kLogSniffBytes only for a shorter
// file). None when they may begin a candump log (text without NUL bytes).
std::optional<std::string> UnrecognisedBinaryLog(const std::uint8_t* first, std::size_t size);

}  // namespace kavrel::replay
