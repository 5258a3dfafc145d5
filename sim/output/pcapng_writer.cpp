#include "sim/output/pcapng_writer.h"

#include "sim/output/pcap_writer.h"
#include "sim/output/socketcan_error_frame.h"

namespace kavrel::output {

namespace {

// Written little-endian whatever the machine; readers detect the order from the section
// header's byte-order magic.
void Put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>(value >> shift));
    }
}

void Put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value));
    out.push_back(static_cast<char>(value >> 8));
}

void PadTo4(std::string& out) {
    while (out.size() % 4 != 0) {
        out.push_back('\0');
    }
}

void Option(std::string& out, std::uint16_t code, std::string_view value) {
    Put16(out, code);
    Put16(out, static_cast<std::uint16_t>(value.size()));
    out.append(value);
    PadTo4(out);
}

// A whole block: type, total length, body, total length again.
void WriteBlock(std::ostream& out, std::uint32_t type, const std::string& body) {
    std::string block;
    Put32(block, type);
    Put32(block, static_cast<std::uint32_t>(body.size() + 12));
    block += body;
    Put32(block, static_cast<std::uint32_t>(body.size() + 12));
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfTsresol = 9;
constexpr std::uint32_t kFrameSize = 16;
// if_name is at most 65535 bytes; longer bus names are cut at a character boundary.
constexpr std::size_t kMaxNameBytes = 65000;

}  // namespace

PcapngWriter::PcapngWriter(OutputStream out) : out_(std::move(out)) {}

void PcapngWriter::Begin(const RunInfo& run) {
    startTimeNs_ = run.startTimeNs;
    std::ostream& out = out_.stream();
    std::string body;
    Put32(body, 0x1A2B3C4D);  // byte-order magic
    Put16(body, 1);           // version 1.0
    Put16(body, 0);
    Put32(body, 0xFFFFFFFFu);  // section length not given
    Put32(body, 0xFFFFFFFFu);
    WriteBlock(out, kSectionHeader, body);
    for (const BusInfo& bus : run.buses) {
        body.clear();
        Put16(body, static_cast<std::uint16_t>(kLinkTypeCanSocketCan));
        Put16(body, 0);
        Put32(body, kFrameSize);  // snapshot length
        std::string_view name = bus.name;
        if (name.size() > kMaxNameBytes) {
            std::size_t cut = kMaxNameBytes;
            while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
                --cut;
            }
            name = name.substr(0, cut);
        }
        Option(body, kIfName, name);
        Option(body, kIfTsresol, std::string_view("\x09", 1));  // 10^-9 s
        Put32(body, kOptEnd);
        WriteBlock(out, kInterfaceDescription, body);
    }
}

void PcapngWriter::OnFrame(const FrameEvent& frame) {
    const std::uint32_t id =
        frame.can.extended ? (frame.can.id & 0x1FFFFFFFu) | 0x80000000u : frame.can.id & 0x7FFu;
    WritePacket(frame.timeNs, frame.bus, id, frame.can.data.data(),
                frame.can.dlc > 8 ? 8 : frame.can.dlc);
}

void PcapngWriter::OnErrorFrame(const ErrorFrameEvent& frame) {
    const SocketCanErrorFrame error = ErrorFrameOf(frame);
    WritePacket(frame.timeNs, frame.bus, error.id, error.data.data(), 8);
}

void PcapngWriter::OnControllerState(const ControllerEvent& change) {
    const SocketCanErrorFrame error = ErrorFrameOf(change);
    WritePacket(change.timeNs, change.bus, error.id, error.data.data(), 8);
}

void PcapngWriter::WritePacket(std::int64_t timeNs, int bus, std::uint32_t id,
                               const std::uint8_t* data, std::uint8_t length) {
    const std::uint64_t stamp = static_cast<std::uint64_t>(startTimeNs_ + timeNs);
    block_.clear();
    Put32(block_, kEnhancedPacket);
    Put32(block_, 32 + kFrameSize);
    Put32(block_, static_cast<std::uint32_t>(bus));
    Put32(block_, static_cast<std::uint32_t>(stamp >> 32));
    Put32(block_, static_cast<std::uint32_t>(stamp));
    Put32(block_, kFrameSize);
    Put32(block_, kFrameSize);
    // The SocketCAN identifier word is in network byte order.
    block_.push_back(static_cast<char>(id >> 24));
    block_.push_back(static_cast<char>(id >> 16));
    block_.push_back(static_cast<char>(id >> 8));
    block_.push_back(static_cast<char>(id));
    block_.push_back(static_cast<char>(length));
    block_.append(3, '\0');
    for (std::uint8_t i = 0; i < 8; ++i) {
        block_.push_back(i < length ? static_cast<char>(data[i]) : '\0');
    }
    Put32(block_, 32 + kFrameSize);
    out_.stream().write(block_.data(), static_cast<std::streamsize>(block_.size()));
}

void PcapngWriter::Finish(std::int64_t /*endTimeNs*/) {
    out_.Flush();
}

}  // namespace kavrel::output
