// pcapng files: sections (either byte order), interfaces and enhanced (or obsolete) packet
// blocks. Interfaces of link type 227 (SocketCAN) carry frames; packets of other
// interfaces come out as LoggedFrame::Kind::NotCan. Interfaces are named by their if_name
// option, else by their number in the file; times honour if_tsresol and if_tsoffset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/replay/frame_log_reader.h"

namespace kavrel::replay {

bool IsPcapngMagic(const std::uint8_t* first4);

class PcapngLogReader final : public FrameLogReader {
  public:
    PcapngLogReader(std::unique_ptr<ByteStream> stream, std::string displayName);

    bool Next(LoggedFrame& frame) override;
    LogFormat Format() const override { return LogFormat::Pcapng; }

  private:
    struct Interface {
        std::uint32_t index = 0;  // into Interfaces()
        bool socketCan = false;
        bool decimal = true;  // if_tsresol: 10^-exponent, else 2^-exponent
        std::uint8_t exponent = 6;
        std::int64_t offsetSeconds = 0;
    };

    [[noreturn]] void Fail(const std::string& message) const;
    std::uint16_t Get16(const std::uint8_t* bytes) const;
    std::uint32_t Get32(const std::uint8_t* bytes) const;
    void ReadSectionHeader();
    void ReadInterface();
    bool ReadPacket(LoggedFrame& frame, bool obsolete);
    std::int64_t TimeNs(const Interface& interface, std::uint64_t stamp) const;

    std::unique_ptr<ByteStream> stream_;
    std::vector<std::uint8_t> body_;  // the block being read, without type and lengths
    bool bigEndian_ = false;
    std::vector<Interface> sectionInterfaces_;  // of the current section, by its own ids
    std::int64_t block_ = 0;
    std::int64_t packet_ = 0;
    std::uint64_t blockOffset_ = 0;
};

}  // namespace kavrel::replay
