// Readers of recorded CAN traffic, one per log format, behind one interface: candump logs
// (as kavrel-sim and can-utils write them, with or without the direction suffix), pcap and
// pcapng with the SocketCAN link type. A reader is an iterator: it streams the log frame by
// frame and never holds more than one record, whatever the log's length.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/can_frame.h"

#include "sim/replay/byte_stream.h"

namespace kavrel::replay {

struct LoggedFrame {
    // What the record holds: a data frame (the only kind that can be replayed), a remote
    // or error frame, or a packet of an interface that does not carry SocketCAN frames.
    enum class Kind { Data, Remote, Error, NotCan };
    Kind kind = Kind::Data;
    std::int64_t timeNs = 0;      // as recorded, from the log's own epoch
    std::uint32_t interface = 0;  // index into FrameLogReader::Interfaces()
    // The frame: identifier and format, length (a remote frame's too) and, for a data
    // frame, its bytes.
    sim::CanFrame can;
    // Where the record stands: its line (text logs) or its number from 1 (binary ones).
    std::int64_t position = 0;
};

enum class LogFormat { Candump, Pcap, Pcapng };

class FrameLogReader {
  public:
    virtual ~FrameLogReader() = default;

    // The next record; false at the end of the log. Throws InputError naming the file and
    // the line (text logs; line 0 and "record N" in the message for binary ones) for a
    // record that is malformed or that a classical CAN bus cannot carry (CAN FD).
    virtual bool Next(LoggedFrame& frame) = 0;
    virtual LogFormat Format() const = 0;

    // Interface names met so far, by index: the candump interface column, the pcapng
    // if_name option (else the interface's number); a pcap file has one, "0".
    const std::vector<std::string>& Interfaces() const { return interfaces_; }
    const std::string& DisplayName() const { return displayName_; }

  protected:
    explicit FrameLogReader(std::string displayName) : displayName_(std::move(displayName)) {}
    std::uint32_t InterfaceIndex(std::string_view name);
    std::vector<std::string> interfaces_;
    std::string displayName_;
};

// The format from the first bytes: the pcap and pcapng magic numbers, else a candump log.
// Binary bytes that are neither throw InputError saying what they look like (a pcap file
// with a wrong magic number, a pcapng file without its section header, other data).
std::unique_ptr<FrameLogReader> OpenFrameLog(std::unique_ptr<ByteSource> source,
                                             std::string displayName);
// A regular file (see InputFile); errors use the path as given.
std::unique_ptr<FrameLogReader> OpenFrameLogFile(const std::filesystem::path& path);

const char* FormatName(LogFormat format);

}  // namespace kavrel::replay
