#include "sim/output/pcap_writer.h"

#include <algorithm>
#include <array>

namespace kavrel::output {

namespace {

// pcap headers are written little-endian whatever the machine, so files are identical
// everywhere; readers detect the byte order from the magic number.
void PutLittle32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

void PutLittle16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutBig32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

constexpr std::uint32_t kSocketCanFrameSize = 16;
constexpr std::uint32_t kExtendedFrameFlag = 0x80000000u;

}  // namespace

PcapWriter::PcapWriter(OutputStream out, std::optional<int> onlyBus)
    : out_(std::move(out)), onlyBus_(onlyBus) {
    std::array<std::uint8_t, 24> header{};
    PutLittle32(&header[0], kPcapNanosecondMagic);
    PutLittle16(&header[4], 2);  // version 2.4
    PutLittle16(&header[6], 4);
    // bytes 8 to 15: time zone offset and accuracy, both 0
    PutLittle32(&header[16], kSocketCanFrameSize);  // snapshot length
    PutLittle32(&header[20], kLinkTypeCanSocketCan);
    out_.stream().write(reinterpret_cast<const char*>(header.data()), header.size());
}

void PcapWriter::Begin(const RunInfo& run) {
    startTimeNs_ = run.startTimeNs;
}

void PcapWriter::OnFrame(const FrameEvent& frame) {
    if (onlyBus_ && frame.bus != *onlyBus_) {
        return;
    }
    std::array<std::uint8_t, 16 + kSocketCanFrameSize> record{};
    // Both parts are non-negative and far below the 64-bit limit (a run is at most 10000 h,
    // the start time at most year 2200), so the sum cannot overflow.
    const std::int64_t time = startTimeNs_ + (frame.timeNs < 0 ? 0 : frame.timeNs);
    const std::int64_t seconds = std::min<std::int64_t>(time / 1000000000, 0xFFFFFFFF);
    PutLittle32(&record[0], static_cast<std::uint32_t>(seconds));
    PutLittle32(&record[4], static_cast<std::uint32_t>(time % 1000000000));
    PutLittle32(&record[8], kSocketCanFrameSize);
    PutLittle32(&record[12], kSocketCanFrameSize);
    std::uint32_t id = frame.can.extended ? (frame.can.id & 0x1FFFFFFFu) | kExtendedFrameFlag
                                          : frame.can.id & 0x7FFu;
    PutBig32(&record[16], id);
    std::uint8_t length = frame.can.dlc > 8 ? 8 : frame.can.dlc;
    record[20] = length;
    for (std::uint8_t i = 0; i < length; ++i) {
        record[24 + i] = frame.can.data[i];
    }
    out_.stream().write(reinterpret_cast<const char*>(record.data()), record.size());
}

void PcapWriter::Finish(std::int64_t /*endTimeNs*/) {
    out_.Flush();
}

}  // namespace kavrel::output
