// pcap files (microsecond or nanosecond times, either byte order) of link type 227,
// SocketCAN: one interface, named "0".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/replay/frame_log_reader.h"

namespace kavrel::replay {

bool IsPcapMagic(const std::uint8_t* first4);

class PcapLogReader final : public FrameLogReader {
  public:
    // Reads the file header; throws InputError when it is not one of SocketCAN frames.
    PcapLogReader(std::unique_ptr<ByteStream> stream, std::string displayName);

    bool Next(LoggedFrame& frame) override;
    LogFormat Format() const override { return LogFormat::Pcap; }

  private:
    [[noreturn]] void Fail(const std::string& message) const;
    std::uint32_t Get32(const std::uint8_t* bytes) const;

    std::unique_ptr<ByteStream> stream_;
    bool bigEndian_ = false;
    bool nanoseconds_ = false;
    std::int64_t record_ = 0;
    std::uint64_t recordOffset_ = 0;
};

}  // namespace kavrel::replay
